// Text for files read by byte position (the Pag-IBIG contribution file):
// every character one byte, so that a field of n characters is n bytes.
#pragma once

#include <string>
#include <string_view>

namespace tolva::helpers {

// The text in ASCII. A letter with marks is its base letter (Ñ N, õ o, Ǆ DZ,
// and the N followed by a combining tilde N); compatibility forms are their
// plain form (ﬁ fi, full-width Ａ A) and typographic quotes, dashes and
// blanks their ASCII ones. Latin letters with no base letter are written as
// they are usually spelled in ASCII (ß ss, Æ AE, Ø O, Ł L, Þ TH, ı i);
// a line or paragraph separator is a blank; invisible characters (a
// zero-width joiner, a soft hyphen) are dropped. Every other character (one
// of another script: Greek, Cyrillic, Han, ...) and every byte that is no
// UTF-8 is '?' each, so that a name the file cannot spell shows it could not
// and never turns into another name. ASCII comes back unchanged.
std::string AsciiText(std::string_view text);

}  // namespace tolva::helpers
