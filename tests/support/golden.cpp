/*
 * Reads whole-program test cases, runs each in a temporary directory and turns the result into the
 * text of the expected files. A case text is split into an invocation and a description of input
 * files; the run lays those files out, takes a snapshot of the directory before and after, and the
 * two snapshots are compared by name and content. The other direction starts from a directory on
 * disk and writes a case text that the reader accepts. There, table and memo files get a readable
 * form only if describe turns that form back into the same bytes; otherwise the bytes are written
 * as raw patches.
 */
#include "tests/support/golden.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>

namespace ktest {

// Takes out the command lines itself and hands the rest of the text to describe. The error pointer
// must not be null, since failures write through it; success shows as an empty error. With several
// run lines the arguments of the last one count.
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
            // Blank lines, comments and file description lines all land here unparsed, so an
            // unknown command is reported by describe and not by this loop.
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
    // describe clears the error when it succeeds and returns no files when it fails, so the caller
    // needs to look only at the error.
    c.files = describe(description, error, &c.dirs);
    return c;
}

namespace {

// Every regular file under root by its path from root, and every directory.
void walk(const std::filesystem::path& root, std::map<std::string, Bytes>* files, std::vector<std::string>* dirs) {
    std::error_code ec;
    // The error_code forms keep a failure from throwing; the walk then ends early with what it has
    // gathered so far.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = std::filesystem::relative(it->path(), root, ec).string();
        if (it->is_directory(ec))
            dirs->push_back(rel);
        else
            (*files)[rel] = read_file(it->path().string());
    }
    // Directory iteration has no defined order, so the list is sorted to make results comparable.
    // The files need no such step, as the map orders them by name.
    std::sort(dirs->begin(), dirs->end());
}

std::string row(const Bytes& b, size_t off) {
    std::string s = fmt("%08zX ", off);
    // Testing off first keeps the unsigned subtraction from wrapping when off lies past the end.
    // For 20 bytes and off 16, n is 4.
    const size_t n = off < b.size() ? std::min<size_t>(16, b.size() - off) : 0;
    // A missing byte takes three blanks, the width of " %02X", so the text column of a short last
    // row stays aligned.
    for (size_t i = 0; i < 16; ++i) s += i < n ? fmt(" %02X", b[off + i]) : std::string("   ");
    s += "  |";
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = b[off + i];
        s += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    return s + "|";
}

}  // namespace

// Lays out the case, runs the program with the temporary directory as its working directory and
// returns what it found by value, because the directory is removed when dir goes out of scope. An
// unseen prompt sets the error, but the outcome is still filled in, so the caller can show what
// the program did.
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
        // A file such as "a/b.dbf" needs no dir line in its case, since its parent directories are
        // made here.
        std::filesystem::create_directories(p.parent_path(), ec);
        write_file(p.string(), bytes);
    }
    std::vector<std::string> dirs_before;
    // The snapshot is read back from disk before the program starts, so a difference from the
    // later one comes from the time of the run. The directories found here are not kept; only
    // those after the run are reported.
    walk(dir.path(), &o.before, &dirs_before);
    o.merged = c.inv.merged;
    o.run = run_program(exe, dir.path(), c.inv);
    if (o.run.unseen_prompts != 0) o.error = fmt("%d prompt(s) not seen", o.run.unseen_prompts);
    walk(dir.path(), &o.after, &o.dirs_after);
    return o;
}

// Each added line feed directly follows a carriage return, so dropping one line feed after every
// carriage return gives the stream back exactly.
std::string golden_encode_stream(const std::string& s) {
    std::string out;
    for (const char ch : s) {
        out += ch;
        if (ch == '\r') out += '\n';
    }
    return out;
}

namespace {

// An undo file as a reader of a case wants it: the files it names and each
// range it recorded, decoded from the layout of undo/undo.h (not by its code).
// Absolute paths show their last component after "<dir>/", as they name the
// case's temporary directory.  Empty when the bytes are not such a file.
std::string undo_listing(const Bytes& b) {
    // These readers take little-endian values and check no bounds: the code below compares the
    // position with the size before it calls them.
    const auto u16 = [&](size_t at) { return static_cast<unsigned>(b[at] | b[at + 1] << 8); };
    const auto u32 = [&](size_t at) { return get_le32(b, at); };
    const auto u64 = [&](size_t at) { return uint64_t{u32(at)} | uint64_t{u32(at + 4)} << 32; };
    // Sixteen bytes cover the 8-byte mark, the two 16-bit values at 8 and 10 and the 32-bit length
    // at 12 that are read next.
    if (b.size() < 16 || std::memcmp(b.data(), "KVLNUNDO", 8) != 0) return {};
    // This length bounds the file records below and is also the position of the first range entry.
    const size_t length = u32(12);
    if (length > b.size() || length < 20) return {};
    // The checksums of the start record and of the entries cover the paths, so
    // they are not shown.
    std::string out = fmt("  undo file, format %u, %u files\n", u16(8), u16(10));
    size_t at = 16;
    std::string names[2];
    for (int f = 0; f < 2; ++f) {
        // Needs the 16 fixed bytes of a file record (size, header length, checksum) and the 2-byte
        // length of its first text. Each text is then checked again for its own length.
        if (at + 18 > length) return {};
        const uint64_t size = u64(at);
        const unsigned header = u32(at + 8), crc = u32(at + 12);
        at += 16;
        std::string text[2];
        for (std::string& t : text) {
            if (at + 2 > length) return {};
            const size_t n = u16(at);
            at += 2;
            if (at + n > length) return {};
            t.assign(reinterpret_cast<const char*>(b.data() + at), n);
            at += n;
        }
        // The temporary directory has a new name on each run, so only the last component can be
        // compared: "/tmp/x/T.DBF" becomes "<dir>/T.DBF".
        if (!text[1].empty() && text[1][0] == '/') text[1] = "<dir>/" + text[1].substr(text[1].rfind('/') + 1);
        names[f] = text[0];
        out += fmt("  file %d: %s, %llu bytes, CRC-32 of its first %u bytes %08X, path %s\n", f, text[0].c_str(),
                   static_cast<unsigned long long>(size), header, crc, text[1].c_str());
    }
    // Jumps to the stated length, passing over what lies between the second file record and the
    // first entry.
    at = length;
    int k = 0;
    // An entry has 16 fixed bytes, n old bytes, n new bytes and 4 closing bytes, which makes 20 +
    // 2n. With n = 3 it takes 26 bytes: old ones at 16 to 18, new ones at 19 to 21.
    while (at + 20 <= b.size()) {
        const unsigned file = b[at];
        const size_t n = u32(at + 4);
        const uint64_t offset = u64(at + 8);
        // An entry cut short ends the listing with the position still at its start, so its bytes
        // are counted in the "bytes more" line.
        if (at + 20 + 2 * n > b.size()) break;
        std::string before, after;
        for (size_t i = 0; i < n; ++i) {
            before += fmt(" %02X", b[at + 16 + i]);
            after += fmt(" %02X", b[at + 16 + n + i]);
        }
        out += fmt("  range %d: %s at %llu, %zu byte%s:%s ->%s\n", ++k,
                   file < 2 ? names[file].c_str() : "?", static_cast<unsigned long long>(offset), n, n == 1 ? "" : "s", before.c_str(),
                   after.c_str());
        at += 20 + 2 * n;
    }
    if (at != b.size()) out += fmt("  %zu bytes more\n", b.size() - at);
    return out;
}

}  // namespace

// Merges the names of both snapshots and the directories into one sorted set and gives each name
// one verdict. A name comes from at least one source, so one that is absent after the run must
// have been there before.
std::string golden_files_text(const std::map<std::string, Bytes>& before, const std::map<std::string, Bytes>& after,
                              const std::vector<std::string>& dirs_after) {
    std::string out;
    std::set<std::string> names;
    for (const auto& [n, b] : before) names.insert(n);
    for (const auto& [n, b] : after) names.insert(n);
    // The slash tells a directory from a file and sorts it directly before its contents: "a/"
    // comes before "a/x".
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
            // Only new files are tried as undo files; the listing is empty for anything else,
            // which then gets the hex dump.
            const std::string undo = undo_listing(now->second);
            if (!undo.empty()) {
                out += n + " new\n" + undo;
                continue;
            }
            out += fmt("%s new, %zu bytes\n", n.c_str(), now->second.size());
            std::string dump = hex_dump(now->second);
            for (const std::string& l : lines(dump)) out += "  " + l + "\n";
        } else if (was->second == now->second) {
            out += fmt("%s unchanged, %zu bytes\n", n.c_str(), now->second.size());
        } else {
            const Bytes& a = was->second;
            const Bytes& b = now->second;
            out += fmt("%s changed, %zu bytes before, %zu after\n", n.c_str(), a.size(), b.size());
            // Runs to the end of the longer version, so added or cut rows show too. From 20 bytes
            // to 40, offset 32 gives only a "+" row, and offset 16 differs even if its first 4
            // bytes are the same, because the shorter row has blanks.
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
    // reap sets the status only for a child that exited, so a negative status selects the signal
    // form.
    f["status"] = o.run.status >= 0 ? fmt("%d\n", o.run.status) : fmt("signal %d\n", o.run.signal);
    f["files"] = golden_files_text(o.before, o.after, o.dirs_after);
    return f;
}

}  // namespace ktest

namespace ktest {

namespace {

// Bytes as one quoted word; a run of min_run or more equal bytes as a piece "c"*N.
std::string quoted(const Bytes& b, size_t from, size_t n, size_t min_run = 8) {
    // Writes one byte so that split reads it back. The \x form has exactly two digits and split
    // takes exactly two, so a digit that follows in the text is not swallowed.
    auto one = [](uint8_t c) -> std::string {
        if (c == '"' || c == '\\') return std::string("\\") + static_cast<char>(c);
        if (c == '\t') return "\\t";
        if (c == '\n') return "\\n";
        if (c == '\r') return "\\r";
        if (c >= 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
        return fmt("\\x%02X", c);
    };
    std::string s, plain;
    bool open = false;
    for (size_t i = from; i < from + n;) {
        size_t same = 1;
        while (i + same < from + n && b[i + same] == b[i]) ++same;
        if (same >= min_run) {
            // A repeat applies to a single quoted piece, so the open piece is closed first. For
            // "ab" and nine zeros the result is "ab""0"*9, which split joins into one word.
            if (open) s += "\"";
            open = false;
            s += "\"" + one(b[i]) + fmt("\"*%zu", same);
            i += same;
            continue;
        }
        if (!open) s += "\"";
        open = true;
        s += one(b[i]);
        ++i;
    }
    if (open) s += "\"";
    // Without the quotes an empty value would vanish from the line and shift the words after it.
    return s.empty() ? "\"\"" : s;
}

// Lines "raw OFFSET text" for the bytes of want that differ from have.
std::string raw_lines(const Bytes& have, const Bytes& want, const char* indent) {
    std::string out;
    size_t i = 0;
    // Bytes past the end of have count as zero, because put_bytes fills with zeros when it grows a
    // buffer. Trailing zeros of want therefore give no line, and the callers add a size or blocks
    // line for them.
    auto differs = [&](size_t k) { return k >= have.size() ? want[k] != 0 : have[k] != want[k]; };
    while (i < want.size()) {
        if (!differs(i)) {
            ++i;
            continue;
        }
        size_t end = i + 1, gap = 0;
        // Differences with fewer than 8 equal bytes between them go into one patch. Changes at 10
        // and 18 are joined, with 7 equal bytes between them; changes at 10 and 19 are not, as the
        // gap reaches 8 first.
        for (size_t k = i + 1; k < want.size() && gap < 8; ++k) {
            if (differs(k)) {
                end = k + 1;
                gap = 0;
            } else {
                ++gap;
            }
        }
        // Pieces: a run of one byte value of 8 or more as "c"*N, else up to 48 bytes.
        size_t k = i;
        while (k < end) {
            size_t same = 1;
            while (k + same < end && want[k + same] == want[k]) ++same;
            if (same >= 8) {
                out += fmt("%sraw %zu %s*%zu\n", indent, k, quoted(want, k, 1).c_str(), same);
                k += same;
                continue;
            }
            // Collects whole short runs and stops before a run of 8, which gets its own line. The
            // run at k was just found to be shorter than 8, so n ends above zero and the loop
            // moves on.
            size_t n = 0;
            while (k + n < end && n < 48) {
                size_t s2 = 1;
                while (k + n + s2 < end && want[k + n + s2] == want[k + n]) ++s2;
                if (s2 >= 8) break;
                n += s2;
            }
            n = std::min(n, end - k);
            out += fmt("%sraw %zu %s\n", indent, k, quoted(want, k, n).c_str());
            k += n;
        }
        i = end;
    }
    return out;
}

// Fallback that fits any content: non-zero stretches as patches, zeros between them left to the
// filling, and a size line if the file ends in zeros. An empty file is just its file line.
std::string any_file(const std::string& name, const Bytes& b) {
    std::string out = "file " + quoted(bytes_of(name), 0, name.size()) + "\n" + raw_lines({}, b, "  ");
    size_t end = b.size();
    while (end > 0 && b[end - 1] == 0) --end;
    if (end != b.size()) out += fmt("  size %zu\n", b.size());
    return out;
}

// The check behind the readable forms: the text must parse without error and give exactly one file
// with this name and these bytes.
bool same_bytes(const std::string& text, const std::string& name, const Bytes& b) {
    std::string error;
    const auto made = describe(text, &error);
    return error.empty() && made.size() == 1 && made.begin()->first == name && made.begin()->second == b;
}

// Decodes the header, fields and records, encodes the same model again and adds patches for what
// still differs. Returns an empty text when the structure does not fit or the round trip fails,
// and the caller then uses any_file.
std::string describe_table(const std::string& name, const Bytes& b) {
    if (b.size() < 33) return "";
    Table t;
    t.version = b[0];
    for (size_t i = 0; i < 3; ++i) t.date[i] = b[1 + i];
    const uint32_t count = get_le32(b, 4);
    const size_t hlen = get_le16(b, 8), rlen = get_le16(b, 10);
    size_t at = 32;
    while (at + 32 <= b.size() && b[at] != 0x0D) {
        Field f;
        size_t n = 0;
        while (n < 11 && b[at + n] != 0) ++n;
        f.name.assign(reinterpret_cast<const char*>(&b[at]), n);
        f.type = static_cast<char>(b[at + 11]);
        f.length = b[at + 16];
        f.decimals = b[at + 17];
        // The name and type are written unquoted, so a blank, quote or # in them would be split
        // differently when read.
        if (f.name.empty() || f.name.find_first_of(" \"#") != std::string::npos || f.type <= ' ' || f.type == '"' ||
            f.type == '#' || static_cast<uint8_t>(f.type) >= 0x7F)
            return "";
        t.fields.push_back(f);
        at += 32;
    }
    // The records must begin right after the terminator. With two fields the descriptors end at
    // 96, so the header length must be 97.
    if (at >= b.size() || b[at] != 0x0D || hlen != at + 1 || rlen != t.record_size() || rlen == 0) return "";
    std::memcpy(t.reserved, &b[12], sizeof t.reserved);
    size_t rec = hlen;
    std::string body;
    size_t r = 0;
    while (rec + rlen <= b.size()) {
        // A byte that is neither flag ends the records, such as the end marker 0x1A. It and what
        // follows are left to the patches.
        if (b[rec] != ' ' && b[rec] != '*') break;
        if (b[rec] == '*') t.deleted.push_back(r);
        std::string line = "  record";
        for (size_t k = 0; k < t.fields.size(); ++k) {
            size_t from = rec + t.field_start(k), len = t.fields[k].length;
            while (len > 0 && b[from + len - 1] == ' ') --len;   // blanks pad again
            line += " " + quoted(b, from, len, 16);
        }
        body += line + "\n";
        rec += rlen;
        ++r;
    }
    std::string text = fmt("table %s 0x%02X\n", name.c_str(), t.version);
    if (t.date[0] != 90 || t.date[1] != 8 || t.date[2] != 6) text += fmt("  date %u %u %u\n", t.date[0], t.date[1], t.date[2]);
    for (const Field& f : t.fields) {
        text += fmt("  field %s %c %u", f.name.c_str(), f.type, f.length);
        if (f.decimals != 0) text += fmt(" %u", f.decimals);
        text += "\n";
    }
    text += body;
    for (size_t d : t.deleted) text += fmt("  deleted %zu\n", d);
    if (count != r) text += fmt("  count %u\n", count);
    if (rec == b.size()) text += "  no-eof\n";
    // Anything else (reserved header bytes, bytes after the records) as patches.
    Table plain = t;
    // No description line sets the reserved bytes, so the model has them as zero and other values
    // come out as raw lines.
    std::memset(plain.reserved, 0, sizeof plain.reserved);
    // Any byte after the records makes the model write its end marker; if that byte is not 0x1A, a
    // patch corrects it.
    plain.eof_marker = rec != b.size();
    plain.stored_count = count;
    for (size_t k = 0; k < r; ++k) {
        std::vector<std::string> fields;
        for (size_t f = 0; f < t.fields.size(); ++f)
            fields.emplace_back(reinterpret_cast<const char*>(&b[hlen + k * rlen + t.field_start(f)]), t.fields[f].length);
        plain.records.push_back(fields);
    }
    plain.deleted = t.deleted;
    const Bytes made = plain.bytes();
    text += raw_lines(made, b, "  ");
    if (b.size() != made.size()) text += fmt("  size %zu\n", b.size());
    return same_bytes(text, name, b) ? text : "";
}

// Builds the text and a MemoFile side by side: each line added to the text is matched by the same
// call on base. The patches are the difference between base and the real bytes, so changing one
// side alone breaks the round trip.
std::string describe_memo(const std::string& name, const Bytes& b) {
    if (b.size() < 8) return "";
    const bool fox = name.size() >= 4 && (name.substr(name.size() - 4) == ".FPT" || name.substr(name.size() - 4) == ".fpt");
    uint8_t kind = 0x83;
    uint32_t bs = 512;
    uint32_t next = get_le32(b, 0);
    if (fox) {
        kind = kFox;
        next = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        bs = uint32_t{b[4]} << 24 | uint32_t{b[5]} << 16 | uint32_t{b[6]} << 8 | b[7];
    } else if (b.size() >= 24 && get_le32(b, 20) != 0) {
        kind = kDbase4;
        bs = get_le32(b, 20);
    }
    // The block size must fit the 16 bits of MemoFile and must not be zero, as it is the step of
    // the loop below. The fallback layout only needs more patches.
    if (bs == 0 || bs > 0xFFFF) {
        kind = 0x83;
        bs = 512;
    }
    MemoFile base(kind, static_cast<uint16_t>(bs), next);
    std::string text = fmt("memo %s 0x%02X %u %u\n", name.c_str(), kind, bs, next);
    // Memos at block starts in the kind's own layout, then the other bytes raw.
    for (size_t at = base.header_size(); at + 8 <= b.size(); at += bs) {
        const uint32_t block = static_cast<uint32_t>(at / bs);
        if (kind == kFox) {
            const uint32_t type = uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
            const uint32_t len = uint32_t{b[at + 4]} << 24 | uint32_t{b[at + 5]} << 16 | uint32_t{b[at + 6]} << 8 | b[at + 7];
            // A memo that fits the file and has at most 4096 bytes is written whole. Otherwise
            // only its header becomes a line, and its content goes to the patches.
            if (type <= 2 && len > 0 && len <= 4096 && at + 8 + len <= b.size()) {
                text += fmt("  fox %u %u %s\n", block, type, quoted(b, at + 8, len).c_str());
                base.fox(block, type, std::string(reinterpret_cast<const char*>(&b[at + 8]), len));
            } else if (type <= 2 && len > 0) {
                text += fmt("  fox-header %u %u %u\n", block, type, len);
                base.fox_header(block, type, len);
            }
        } else if (b[at] == 0xFF && b[at + 1] == 0xFF && b[at + 2] == 0x08 && b[at + 3] == 0x00) {
            const uint32_t len = get_le32(b, at + 4);
            // The stored length includes the 8 header bytes: a stored 13 means 5 bytes of text
            // starting at at + 8.
            if (len > 8 && len - 8 <= 4096 && at + len <= b.size()) {
                text += fmt("  dbase4 %u %s\n", block, quoted(b, at + 8, len - 8).c_str());
                base.dbase4(block, std::string(reinterpret_cast<const char*>(&b[at + 8]), len - 8));
            } else if (len >= 8) {
                text += fmt("  dbase4-header %u %u\n", block, len - 8);
                base.dbase4_header(block, len - 8);
            }
        }
    }
    text += raw_lines(base.bytes(), b, "  ");
    if (b.size() != base.bytes().size()) {
        if (bs != 0 && b.size() % bs == 0) text += fmt("  blocks %zu\n", b.size() / bs);
        else text += fmt("  size %zu\n", b.size());
    }
    return same_bytes(text, name, b) ? text : "";
}

}  // namespace

std::string golden_describe_files(const std::map<std::string, Bytes>& files) {
    std::string out;
    for (const auto& [name, b] : files) {
        std::string upper;
        for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const bool memo = upper.ends_with(".DBT") || upper.ends_with(".FPT");
        std::string text = memo ? describe_memo(name, b) : describe_table(name, b);
        // The readable forms write the name bare, so a name with one of these characters goes to
        // any_file, which quotes it.
        if (text.empty() || name.find_first_of(" \"#\\") != std::string::npos) text = any_file(name, b);
        out += text;
    }
    return out;
}

}  // namespace ktest

namespace ktest {

// Writes the directory as it is now, so it has to be called before the program changes its input
// files. The result follows the syntax golden_read takes.
std::string golden_case_text(const std::string& comment, const std::string& dir, const Invocation& inv) {
    std::map<std::string, Bytes> files;
    std::vector<std::string> dirs;
    walk(dir, &files, &dirs);
    auto q = [](const std::string& w) {
        // The range test also sends bytes of 0x80 and above to the quoted form, whether char is
        // signed or not.
        const bool plain = !w.empty() && w.find_first_of(" \t\"#\\") == std::string::npos &&
                           std::all_of(w.begin(), w.end(), [](char c) { return c > ' ' && c < 0x7F; });
        return plain ? w : quoted(bytes_of(w), 0, w.size());
    };
    std::string out;
    for (const std::string& l : lines(comment)) out += "# " + l + "\n";
    out += "run";
    for (const auto& a : inv.args) out += " " + q(a);
    out += "\n";
    if (inv.input) out += "stdin " + quoted(bytes_of(*inv.input), 0, inv.input->size()) + "\n";
    for (const auto& [prompt, line] : inv.answers) out += "answer " + q(prompt) + " " + q(line) + "\n";
    for (const auto& [name, value] : inv.env) out += value ? "env " + q(name) + " " + q(*value) + "\n" : "unset " + q(name) + "\n";
    if (inv.merged) out += "merge\n";
    for (const auto& d : dirs) {
        // A dir line is needed only where no file lies below, because golden_run makes the parents
        // of files by itself.
        bool holds = false;
        for (const auto& [n, b] : files) holds = holds || n.rfind(d + "/", 0) == 0;
        if (!holds) out += "dir " + q(d) + "\n";
    }
    out += golden_describe_files(files);
    return out;
}

}  // namespace ktest
