" Vim syntax file
" Language: Tarn program files (.tn), read by gototarn
" The language is described in tarn(5).

if exists('b:current_syntax')
  finish
endif

" Words are lower-case letters, digits and underscores; a word ends at the first character
" that cannot continue it ('runA' is the keyword run, then an error at A).
syntax iskeyword a-z,48-57,_
syntax case match

" Anything no token starts with; the patterns below claim every sound character.
syntax match tarnError /[^[:space:]"#]/
syntax match tarnNumber /\d\+/
syntax match tarnIdentifier /[a-z][a-z0-9_]*/

syntax keyword tarnStructure probe main
syntax keyword tarnProbeStep get expect status body contains
syntax keyword tarnControl run exit gate on fail
syntax keyword tarnStep print pack unpack same write parse refuse compile
syntax keyword tarnReason reason

" probe NAME: and main: open the two kinds of block; run NAME names a probe.
syntax match tarnProbeName /\%(^probe\s\+\)\@<=[a-z][a-z0-9_]*/
syntax match tarnProbeName /\%(\<run\s\+\)\@<=[a-z][a-z0-9_]*/
syntax match tarnColon /:/
syntax match tarnOnFail /\<on\s\+fail\%(\s\+reason\)\=\s*:/ contains=tarnControl,tarnReason,tarnColon

" Strings stay on one line; the only escapes are \" \\ and \n.
syntax region tarnString start=/"/ skip=/\\[\\"]/ end=/"/ end=/$/ oneline contains=tarnEscape,tarnBadEscape
syntax match tarnBadEscape /\\.\=/ contained
syntax match tarnEscape /\\[\\"n]/ contained

" A comment line starts with # after the indentation; elsewhere # must touch the token
" before it, and a # after a blank is an error.
syntax match tarnDetachedComment /\s\zs#.*$/
syntax match tarnComment /\S\@1<=#.*$/ contains=@Spell
syntax match tarnComment /^\s*#.*$/ contains=@Spell

" Indentation is spaces only.
syntax match tarnTabIndent /^ *\t\s*/

highlight default link tarnComment Comment
highlight default link tarnDetachedComment Error
highlight default link tarnString String
highlight default link tarnEscape SpecialChar
highlight default link tarnBadEscape Error
highlight default link tarnNumber Number
highlight default link tarnStructure Structure
highlight default link tarnProbeStep Keyword
highlight default link tarnControl Conditional
highlight default link tarnStep Statement
highlight default link tarnReason Special
highlight default link tarnProbeName Function
highlight default link tarnColon Delimiter
highlight default link tarnOnFail Conditional
highlight default link tarnError Error
highlight default link tarnTabIndent Error

let b:current_syntax = 'tarn'
