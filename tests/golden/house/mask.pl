# What varies from run to run in the house goldens, and only that: each rule names the one
# format it masks. The folders and the machine's label become placeholders.
# Run as: perl -0777 -p mask.pl, with GOLDEN_HOME, GOLDEN_PROJECT, GOLDEN_CHECKOUT and GOLDEN_BOX
# in the environment.
use strict;
use warnings;

BEGIN {
    our @folders = (
        [ $ENV{GOLDEN_HOME},     '<home>' ],
        [ $ENV{GOLDEN_PROJECT},  '<project>' ],
        [ $ENV{GOLDEN_CHECKOUT}, '<checkout>' ],
    );
    our $box = $ENV{GOLDEN_BOX};
}
our (@folders, $box);

# The folders, the longest first (the project folder may lie inside the checkout).
for my $f (sort { length($b->[0]) <=> length($a->[0]) } @folders) {
    my ($path, $name) = @$f;
    s/\Q$path\E/$name/g;
}
# The machine's label, on the prove receipt and in the JUnit files.
s/^box=\Q$box\E$/box=<box>/mg;
s/hostname="\Q$box\E"/hostname="<box>"/g;

# The real clock (the reports' times); the fixed clock's 2026-12-14T13:05:00 stays.
s/\b(?!2026-12-14T13:05:00)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)?/<real clock>/g;

# Durations. A step or phase that ran measures a double; a skipped step's integer 0 stays.
s/"ms": -?\d+\.\d+(e[-+]?\d+)?/"ms": <ms>/g;
# A feed request's whole milliseconds, beside its id.
s/("id": "[^"]*",\n\s*"ms": )\d+/$1<ms>/g;
# curl's connect time in its error text.
s/(Failed to connect to \S+ port \d+ after )\d+( ms)/$1<ms>$2/g;
# The status and say lines of the tick and compress ("tick · GREEN · 123ms ·").
s/(tick · (?:GREEN|RED) · )\d+ms/$1<ms>ms/g;
s/( · )\d+ms( · small CPU)/$1<ms>ms$2/g;
# JUnit times in seconds.
s/( time=")\d+(?:\.\d+)?"/$1<s>"/g;
# The metrics file: the Unix times of the runs (a GREEN run never on record stays 0) and every
# duration, whole seconds included: a step that ran in under half a millisecond shows 0 too.
s/^(gototarn_last_(?:run|green)_timestamp_seconds\{[^}\n]*\}) [1-9]\d*$/$1 <real clock>/mg;
s/^(gototarn_(?:last_run|tick_step)_duration_seconds\{[^}\n]*\}) \S+$/$1 <s>/mg;
# status.json's run durations in seconds.
s/^(\s*"seconds": )-?\d+(?:\.\d+)?(e[-+]?\d+)?(,?)$/$1<s>$3/mg;
# A report's own milliseconds line and the history's compact records.
s/^ms=\d+$/ms=<ms>/mg;
s/"ms":-?\d+\.\d+(e[-+]?\d+)?/"ms":<ms>/g;

# Byte counts of bus files whose text holds the durations above: what compress keeps of the
# feed, brain and context reports (each gzip's size follows its text), and what context and say
# measure of the bus. The sibling's mail and the tongue's tiles, whose text is fixed, stay.
s{(\{[^{}]*"id": "(?:feed|brain|context)_last"[^{}]*\})}{
    my $part = $1;
    $part =~ s/("(?:gz_B|plain_B|save_pct)": )-?[\d.]+/$1<bytes>/g;
    $part;
}ge;
s/^(  "gz_B": )\d+(,\n  "gzip_default")/$1<bytes>$2/mg;
s/^(  "plain_B": )\d+(,\n  "save_pct": )-?[\d.]+(,\n  "say": "compress)/$1<bytes>$2<bytes>$3/mg;
s/^(plain_B|gz_B|save_pct)=-?[\d.]+$/$1=<bytes>/mg;
s/(compress · (?:GREEN · |email disk )?)\d+B → \d+B · save≈-?[\d.]+%/$1<bytes>B → <bytes>B · save≈<bytes>%/g;
s/("(?:bus_shallow|tarn_compress|tarn_feed_dir|brain|feed|tarn|carry)_bytes": )\d+/$1<bytes>/g;
s/^((?:bus_shallow|tarn_compress|tarn_feed_dir|brain|feed|tarn|carry)_bytes=)\d+$/$1<bytes>/mg;
s/("(?:times_alexa|times_gemini|carry_times_gemini)": )[\d.]+/$1<bytes>/g;
s/(context · \S+ · bytes=)\d+ · ×Alexa=[\d.]+ · ×Gemini=[\d.]+/$1<bytes> · ×Alexa=<bytes> · ×Gemini=<bytes>/g;
s/(context · huge=\w+ plain=)\d+B carry=\d+B/$1<bytes>B carry=<bytes>B/g;

# The status page (one line of HTML): every time it shows is measured or read off the real
# clock, and its chart places each pass by those.
s{^(.*<main>.*)$}{
    my $page = $1;
    $page =~ s/\b\d+ ms\b/<ms> ms/g;
    $page =~ s/\b(?:just now|\d+ min ago|\d+ h \d+ min ago|\d+ days ago)\b/<age>/g;
    $page =~ s/ cx="[\d.]+" cy="[\d.]+"/ cx="<x>" cy="<y>"/g;
    $page;
}me;
