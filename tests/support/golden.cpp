#include "tests/support/golden.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace ktest {

GoldenCase golden_read(const std::string& text, std::string* error) {
    GoldenCase c;
    std::string description;
    bool have_run = false;
    size_t line_no = 0;
    for (const std::string& line : lines(text)) {
        ++line_no;
        const Words ws = split(line);
        const auto& w = ws.w;
        auto fail = [&](const char* why) {
            *error = fmt("line %zu: %s: %s", line_no, why, line.c_str());
            return GoldenCase{};
        };
        if (!ws.error.empty()) return fail(ws.error.c_str());
        if (!w.empty() && w[0] == "run") {
            c.inv.args.assign(w.begin() + 1, w.end());
            have_run = true;
        } else if (!w.empty() && w[0] == "stdin") {
            if (w.size() != 2) return fail("stdin takes one text");
            c.inv.with_input(w[1]);
        } else if (!w.empty() && w[0] == "answer") {
            if (w.size() != 3) return fail("answer takes a prompt and a line");
            c.inv.answer_after(w[1], w[2]);
        } else if (!w.empty() && w[0] == "env") {
            if (w.size() != 3) return fail("env takes a name and a value");
            c.inv.with_env(w[1], w[2]);
        } else if (!w.empty() && w[0] == "unset") {
            if (w.size() != 2) return fail("unset takes a name");
            c.inv.without_env(w[1]);
        } else if (!w.empty() && w[0] == "merge") {
            c.inv.merge_streams();
        } else {
            description += line;
            description += '\n';
            continue;
        }
        description += '\n';   // keeps the line numbers of the description
    }
    if (!have_run) {
        *error = "no run line";
        return GoldenCase{};
    }
    c.files = describe(description, error, &c.dirs);
    return c;
}

namespace {

// Every regular file under root by its path from root, and every directory.
void walk(const std::filesystem::path& root, std::map<std::string, Bytes>* files, std::vector<std::string>* dirs) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = std::filesystem::relative(it->path(), root, ec).string();
        if (it->is_directory(ec))
            dirs->push_back(rel);
        else
            (*files)[rel] = read_file(it->path().string());
    }
    std::sort(dirs->begin(), dirs->end());
}

std::string row(const Bytes& b, size_t off) {
    std::string s = fmt("%08zX ", off);
    const size_t n = off < b.size() ? std::min<size_t>(16, b.size() - off) : 0;
    for (size_t i = 0; i < 16; ++i) s += i < n ? fmt(" %02X", b[off + i]) : std::string("   ");
    s += "  |";
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = b[off + i];
        s += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    return s + "|";
}

}  // namespace

GoldenOutcome golden_run(const GoldenCase& c, const std::string& exe) {
    GoldenOutcome o;
    TempDir dir;
    if (!dir.ok()) {
        o.error = "no temporary directory";
        return o;
    }
    std::error_code ec;
    for (const auto& d : c.dirs) std::filesystem::create_directories(dir / d, ec);
    for (const auto& [name, bytes] : c.files) {
        const std::filesystem::path p(dir / name);
        std::filesystem::create_directories(p.parent_path(), ec);
        write_file(p.string(), bytes);
    }
    std::vector<std::string> dirs_before;
    walk(dir.path(), &o.before, &dirs_before);
    o.merged = c.inv.merged;
    o.run = run_program(exe, dir.path(), c.inv);
    if (o.run.unseen_prompts != 0) o.error = fmt("%d prompt(s) not seen", o.run.unseen_prompts);
    walk(dir.path(), &o.after, &o.dirs_after);
    return o;
}

std::string golden_encode_stream(const std::string& s) {
    std::string out;
    for (const char ch : s) {
        out += ch;
        if (ch == '\r') out += '\n';
    }
    return out;
}

std::string golden_files_text(const std::map<std::string, Bytes>& before, const std::map<std::string, Bytes>& after,
                              const std::vector<std::string>& dirs_after) {
    std::string out;
    std::set<std::string> names;
    for (const auto& [n, b] : before) names.insert(n);
    for (const auto& [n, b] : after) names.insert(n);
    for (const auto& d : dirs_after) names.insert(d + "/");
    for (const std::string& n : names) {
        if (!n.empty() && n.back() == '/') {
            out += n + " directory\n";
            continue;
        }
        const auto was = before.find(n);
        const auto now = after.find(n);
        if (now == after.end()) {
            out += n + " removed\n";
        } else if (was == before.end()) {
            out += fmt("%s new, %zu bytes\n", n.c_str(), now->second.size());
            std::string dump = hex_dump(now->second);
            for (const std::string& l : lines(dump)) out += "  " + l + "\n";
        } else if (was->second == now->second) {
            out += fmt("%s unchanged, %zu bytes\n", n.c_str(), now->second.size());
        } else {
            const Bytes& a = was->second;
            const Bytes& b = now->second;
            out += fmt("%s changed, %zu bytes before, %zu after\n", n.c_str(), a.size(), b.size());
            for (size_t off = 0; off < std::max(a.size(), b.size()); off += 16) {
                const std::string ra = off < a.size() ? row(a, off) : "";
                const std::string rb = off < b.size() ? row(b, off) : "";
                if (ra == rb) continue;
                if (!ra.empty()) out += "- " + ra + "\n";
                if (!rb.empty()) out += "+ " + rb + "\n";
            }
        }
    }
    return out;
}

std::map<std::string, std::string> golden_expected_files(const GoldenOutcome& o) {
    std::map<std::string, std::string> f;
    f["stdout"] = golden_encode_stream(o.run.out);
    if (!o.merged) f["stderr"] = golden_encode_stream(o.run.err);
    f["status"] = o.run.status >= 0 ? fmt("%d\n", o.run.status) : fmt("signal %d\n", o.run.signal);
    f["files"] = golden_files_text(o.before, o.after, o.dirs_after);
    return f;
}

}  // namespace ktest
