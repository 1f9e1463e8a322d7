#!/usr/bin/perl
# make_perl.pl <outdir> <kind> <memos.in>: a table with memos made by Perl XBase.
# Kinds: db3 (version 3, .dbt), db4 (version 4, which it writes as 0x84, .dbt),
# db4x8b (version 0x8B, .dbt), fox (version 0xF5, .fpt), v30 (version 0x30, .fpt).
# It runs in <outdir>, so the memo header holds the bare table name as Perl XBase
# writes it when given a relative name.  The memo texts come from memos.py as hex lines.
use strict;
use warnings;
use XBase;

my ($outdir, $kind, $memos_in) = @ARGV;
my %versions = (db3 => 3, db4 => 4, db4x8b => 0x8B, fox => 0xF5, v30 => 0x30);
die "make_perl: unknown kind $kind (one of db3 db4 db4x8b fox v30)\n" unless exists $versions{$kind};

my @records;
open(my $in, '<', $memos_in) or die "make_perl: $memos_in: $!\n";
while (my $line = <$in>) {
	chomp $line;
	my ($rec, $a, $b) = split / /, $line;
	push @records, [ sprintf('REC%02d', $rec),
		map { $_ eq '-' ? '' : pack('H*', $_) } ($a, $b) ];
}
close $in;
chdir $outdir or die "make_perl: $outdir: $!\n";

my $table = XBase->create(
	name => "$kind.dbf",
	version => $versions{$kind},
	field_names => [ 'NAME', 'NOTES', 'EXTRA' ],
	field_types => [ 'C', 'M', 'M' ],
	field_lengths => [ 12, 10, 10 ],
	field_decimals => [ 0, 0, 0 ]) or die "make_perl: " . XBase->errstr;
my $n = 0;
for my $r (@records) {
	$table->set_record($n++, @$r) or die "make_perl: " . $table->errstr;
}
$table->close;
