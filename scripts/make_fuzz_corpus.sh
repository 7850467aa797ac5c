#!/usr/bin/env bash
# Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/ from
# the test pictures and the example area, in each target's input form. The
# seeds are committed; run this again after changing a target's input form.
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=fuzz/corpus
rm -rf "$corpus"
mkdir -p "$corpus"/{probe_fuzz,listing_fuzz,tag_fuzz,options_fuzz,diff_fuzz}

# probe_fuzz: the bytes of a picture file.
cp tests/fixtures/pictures/* "$corpus/probe_fuzz/"

# listing_fuzz: one byte of settings, then the listing.
gallery=$'=====[  The Gallery  ]=====\r\n\r\n%C:\\PCB\\DIR\\NOTICE\r\n\r\nLandscapes\r\n----------\r\n'
gallery+=$'ALPS.GIF       187234  03-14-93  Sunrise over the Alps\r\n'
gallery+=$'                               | scanned from a print (640x480)\r\n'
gallery+=$'DUNES.JPG       96210  07-02-94  Sand dunes at noon [1024X768]\r\n\r\n'
gallery+=$'|  PEOPLE  |\r\nFACE.BMP       308278  01-09-95  Portrait 800x600x256\r\n'
gallery+=$'          | see FACE.TXT\r\nSTARS.GIF       88412  08-17-95  Orion\r\n'
gallery+=$'                               | \r\n\r\n-- 5 files --\r\n\x1a'
printf '\x00%s' "$gallery" >"$corpus/listing_fuzz/gallery"
{ printf '\x00'; cat examples/dir1.lst; } >"$corpus/listing_fuzz/example"
{ printf '\x25'; tr -d '\r' <examples/dir1.lst; } >"$corpus/listing_fuzz/example_lf_parentheses"
printf '\x00%s\r\n%s\r\n%s\r\n' 'I.PNG            305  12-24-26  Harbour at night (640x480x256)' \
  'j.webp           240  12-25-26  Lighthouse' '                               | [3x2]' \
  >"$corpus/listing_fuzz/png_webp"

# tag_fuzz: tag form, width and height choices, then the lines of a record.
entry='MOUNT.GIF        1340  03-14-95  Mountain lake at dawn, taken from the north'
more='                               | shore in early spring. (320x200)'
printf '\x00\x03\x03%s\n%s' "$entry" "$more" >"$corpus/tag_fuzz/appended"
printf '\x05\x04\x04%s' 'LOGO.BMP         1250  11-30-94  The club'"'"'s logo [640X480X16]' \
  >"$corpus/tag_fuzz/right_justified"
printf '\x02\x01\x02%s\n%s' "$entry" \
  '                               | a description that fills the whole field up to 78' \
  >"$corpus/tag_fuzz/added_line"

# options_fuzz: one byte of path answers, the arguments split by NUL, then
# input-list lines, all split by LF.
printf '\x01dir1.lst\0files\0/L\n; a comment\n/srv/bbs/dir2 /srv/bbs/files /S:P /X:U\n   \n' \
  >"$corpus/options_fuzz/list_lines"
printf '\x00@lists\0/K:N\0/V:N\0/C:N\ndir1 one two three\n\tdir2 /g:n /j:n /b:n\n' \
  >"$corpus/options_fuzz/input_list"
printf '\x00dir1\0/?\0more' >"$corpus/options_fuzz/usage"
printf '\x00dir1\0/G:N\0/J:N\0/B:N\0/P:N\0/W:N\ndir2 /g:n /p:n\n' \
  >"$corpus/options_fuzz/every_kind_off"
printf '\x01/srv/bbs/dir1\0/srv/bbs/filez\0/L:logs/x.log\0/K:N\n/lists/dir1 // /S/ /S:P/ /pics\n' \
  >"$corpus/options_fuzz/path_words"

# diff_fuzz: the listing, a NUL, a letter for each line on how it is written
# ('=' as read, 'c' copied, 't' cut of blanks, 'm' tagged, 'd' left out, 'a'
# after a new line), a NUL and a tail written as text.
{ cat examples/dir1.lst; printf '\0==m=d=a=tc==m\0'; } >"$corpus/diff_fuzz/example"
{ printf '%s\0' "$gallery"; printf '=====m=dd==a====m\0\x1a'; } \
  >"$corpus/diff_fuzz/gallery_end_of_text"
printf 'a\nb\nc\0=dm\0d' >"$corpus/diff_fuzz/open_last_line"
