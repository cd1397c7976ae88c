/*
 * Parses JSON text into nlohmann trees, reads typed values out of them and writes JSON text. parse
 * refuses overlong strings before it builds a tree, and bad input becomes an error value, not an
 * exception. Writer appends straight to one string and keeps a flag per open object or array to
 * know when a comma is due, so begin and end calls must pair up and a key must directly precede
 * its value. Number forms and mismatch messages follow Go's encoding/json. The member helpers near
 * the end parse their text themselves, without the length check.
 */
#include "api/helpers/json.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "api/helpers/json_members.h"
#include "api/helpers/longest_text.h"
#include "api/helpers/nlohmann_json.h"

namespace tolva::json {

namespace {

// The characters (code points) a JSON string's body stands for: an escape
// is one (a surrogate pair of escapes one too), and so is every byte that
// does not continue a UTF-8 sequence.
size_t TextChars(std::string_view body) {
    size_t n = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c == '\\' && i + 1 < body.size()) {
            ++n;
            if (body[i + 1] != 'u') {
                ++i;
                continue;
            }
            const bool high = i + 11 < body.size() && (body[i + 2] == 'd' || body[i + 2] == 'D') &&
                              std::string_view("89abAB").find(body[i + 3]) != std::string_view::npos;
            const bool pair = high && body[i + 6] == '\\' && body[i + 7] == 'u';
            i += pair ? 11 : 5;
            continue;
        }
        // UTF-8 continuation bytes have the form 10xxxxxx, so a character of several bytes is
        // counted at its first byte only.
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

// The refusal of the first string of `text` longer than kLongestText
// characters, named by its member's key where it is a member's value. Only
// the quotes are looked for (memchr): a string's bytes bound its characters,
// so only a string of more bytes than the bound is counted. Text that is not
// JSON is left to the parser.
std::optional<std::string> OverlongText(std::string_view text) {
    // A string cannot have more characters than the text has bytes, so short texts skip the scan.
    if (text.size() <= kLongestText) return std::nullopt;
    std::string_view last;  // the string before the one being looked at
    for (size_t at = 0; at < text.size();) {
        const void* q = std::memchr(text.data() + at, '"', text.size() - at);
        if (!q) break;
        const size_t open = static_cast<size_t>(static_cast<const char*>(q) - text.data());
        size_t close = open + 1;
        for (;;) {
            const void* e = std::memchr(text.data() + close, '"', text.size() - close);
            if (!e) return std::nullopt;
            close = static_cast<size_t>(static_cast<const char*>(e) - text.data());
            // A quote is escaped when an odd number of backslashes precedes it: a\" goes on, while
            // a\\" ends the string. The count stops at the opening quote, so nothing outside the
            // string is included.
            size_t slashes = 0;
            while (close - slashes > open + 1 && text[close - slashes - 1] == '\\') ++slashes;
            if (slashes % 2 == 0) break;
            ++close;
        }
        const std::string_view body = text.substr(open + 1, close - open - 1);
        if (body.size() > kLongestText && TextChars(body) > kLongestText) {
            // Looks back over blanks for a colon. If there is one, this string is a member's value
            // and the previous string is its key; an array element has none and is called "A
            // text".
            size_t before = open;
            while (before > 0 && std::string_view(" \t\r\n").find(text[before - 1]) != std::string_view::npos)
                --before;
            const bool member = before > 0 && text[before - 1] == ':' && !last.empty();
            // The key as sent, cut to 64 bytes where a character begins.
            size_t cut = std::min<size_t>(last.size(), 64);
            while (cut < last.size() && cut > 0 && (static_cast<unsigned char>(last[cut]) & 0xC0) == 0x80) --cut;
            std::string key = member && cut > 0 ? std::string(last.substr(0, cut)) : std::string("A text");
            return key + " is too long (at most " + std::to_string(kLongestText) + " characters)";
        }
        // Remembered for the next round, where this string may prove to be the key.
        last = body;
        at = close + 1;
    }
    return std::nullopt;
}

constexpr char kHex[] = "0123456789abcdef";

void append_u(std::string& out, unsigned c) {
    out += "\\u";
    out += kHex[(c >> 12) & 0xF];
    out += kHex[(c >> 8) & 0xF];
    out += kHex[(c >> 4) & 0xF];
    out += kHex[c & 0xF];
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t utf8_len(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned c = b(i);
    size_t n = s.size();
    auto cont = [&](size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    // C0 and C1 are not accepted as first bytes, since they could only spell ASCII in an overlong
    // form.
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(i + 1) || !cont(i + 2)) return 0;
        unsigned c1 = b(i + 1);
        if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
        if (c == 0xED && c1 >= 0xA0) return 0;  // surrogates
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        unsigned c1 = b(i + 1);
        if (c == 0xF0 && c1 < 0x90) return 0;
        // F4 followed by 90 or more would lie beyond U+10FFFF, the last code point.
        if (c == 0xF4 && c1 >= 0x90) return 0;
        return 4;
    }
    return 0;
}

// The characters written as they are: printable ASCII but for the quote,
// the backslash and the three HTML ones.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    // DEL (0x7f) falls in this range and is written as it is.
    for (unsigned c = 0x20; c < 0x80; ++c) plain[c] = true;
    for (unsigned char c : {'"', '\\', '<', '>', '&'}) plain[c] = false;
    return plain;
}();

}  // namespace

// Appends s as a quoted JSON string that is valid UTF-8 whatever bytes s holds. Runs of plain
// characters are copied whole; the loop handles one special character at a time between them.
void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        // A run of plain characters goes in at once (most texts are one).
        size_t plain = i;
        while (plain < s.size() && kPlain[static_cast<unsigned char>(s[plain])]) ++plain;
        if (plain > i) {
            out.append(s.data() + i, plain - i);
            i = plain;
            if (i == s.size()) break;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                // Escaped so that the text can stand inside HTML without opening a tag or an
                // entity.
                case '<':
                case '>':
                case '&':
                    append_u(out, c);
                    break;
                default:
                    if (c < 0x20)
                        append_u(out, c);
                    else
                        out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        size_t len = utf8_len(s, i);
        if (len == 0) {
            // Only the bad byte is replaced and the scan resumes right after it, so the valid
            // characters that follow are kept.
            out += "\\ufffd";
            ++i;
            continue;
        }
        // U+2028 and U+2029 end lines in JavaScript: always escaped.
        if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
            // The two characters are E2 80 A8 and E2 80 A9, so the last bit of the third byte
            // selects 2028 or 2029.
            append_u(out, 0x2028 + (static_cast<unsigned char>(s[i + 2]) & 1));
            i += 3;
            continue;
        }
        out.append(s.substr(i, len));
        i += len;
    }
    out += '"';
}

// Gives the shortest digits that read back as the same double: fixed notation from 1e-6 up to but
// not including 1e21, exponents outside that range. v must be finite; Writer::number sees to that.
std::string format_number(double v) {
    char buf[64];
    double a = std::fabs(v);
    // A whole number below 10^15 (most figures: rates, hours, ids) is its
    // integer's digits, the shortest form below too, written for a fraction
    // of its cost. -0 keeps its sign below.
    if (a < 1e15 && v == std::trunc(v) && !(v == 0 && std::signbit(v))) {
        // Below 10^15 the value fits int64_t, so the cast is exact.
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
        return std::string(buf, r.ptr);
    }
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string s(buf, r.ptr);
        // Go writes exponents without a leading zero: 1e-07 -> 1e-7.
        auto e = s.find('e');
        // Four characters from the 'e' on means a sign and two digits. "1e-07" loses its zero,
        // while "1e+21" has no zero there and stays.
        if (e != std::string::npos && e + 3 < s.size() + 1 && s.size() - e == 4 && s[e + 2] == '0')
            s.erase(e + 2, 1);
        return s;
    }
    // Fixed form is requested explicitly because to_chars would otherwise choose the shorter
    // notation: 1e20 must come out as 1 and twenty zeros.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// Writes the comma a value needs. A value right after a key needs none, since key() has dealt with
// it. In an array the first value only clears the flag: for [1,2], 1 finds true and writes no
// comma, 2 finds false and writes one. At top level the stack is empty and nothing is written.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
}

void Writer::integer(int64_t v) {
    before_value();
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::uinteger(uint64_t v) {
    before_value();
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::number(double v) {
    // JSON has no NaN or infinity. The error is recorded through fail, and null is written so that
    // a key already out still gets a value.
    if (!std::isfinite(v)) {
        fail("json: unsupported value: " + std::string(std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf")));
        null();
        return;
    }
    before_value();
    out_ += format_number(v);
}

void Writer::string(std::string_view v) {
    before_value();
    append_quoted(out_, v);
}

void Writer::begin_object() {
    // Must run before the push: the comma belongs to the enclosing container, whose flag is still
    // on top.
    before_value();
    out_ += '{';
    first_.push_back(true);
}

// Takes over the comma for the whole member and sets after_key_, so that the value that follows
// does not add another one.
void Writer::key(std::string_view k) {
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
    append_quoted(out_, k);
    out_ += ':';
    after_key_ = true;
}

void Writer::end_object() {
    out_ += '}';
    // Uncovers the enclosing container's flag, which is already false because this object counted
    // as a value there.
    if (!first_.empty()) first_.pop_back();
}

void Writer::begin_array() {
    before_value();
    out_ += '[';
    first_.push_back(true);
}

void Writer::end_array() {
    out_ += ']';
    if (!first_.empty()) first_.pop_back();
}

// Splices json in unchecked, so the caller must pass exactly one complete JSON value. With 600
// bytes held, a capacity of 1000 and 800 to add, 1400 are needed and 2000 are reserved.
void Writer::raw(std::string_view json) {
    before_value();
    // A large splice (a stored or computed text of megabytes) leaves room
    // behind it: growing by the text's own length only would copy it all
    // again at the next few bytes written.
    if (const size_t need = out_.size() + json.size(); need > out_.capacity())
        out_.reserve(std::max(2 * out_.capacity(), need + need / 8));
    out_ += json;
}

std::expected<nlohmann::json, std::string> parse(std::string_view text) {
    // Comes before the parser, so an overlong string is refused without a tree being built for it.
    if (auto refused = OverlongText(text)) return std::unexpected(std::move(*refused));
    // The last argument turns exceptions off; bad text gives a discarded value instead.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        // Empty or blank input gets its own message, so that callers can tell a missing body from
        // a malformed one.
        if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
            return std::unexpected(std::string("EOF"));
        return std::unexpected(std::string("invalid character in JSON input"));
    }
    return j;
}

// fn runs only when the text parses. The tree lives just for the call, so fn must copy whatever it
// wants to keep.
DecodeResult parse_then(std::string_view text, const std::function<DecodeResult(const nlohmann::json&)>& fn) {
    auto j = parse(text);
    if (!j) return std::unexpected(j.error());
    return fn(*j);
}

bool is_null(const nlohmann::json& j) {
    return j.is_null();
}

bool is_object(const nlohmann::json& j) {
    return j.is_object();
}

bool is_array(const nlohmann::json& j) {
    return j.is_array();
}

size_t array_size(const nlohmann::json& j) {
    return j.is_array() ? j.size() : 0;
}

// The caller must keep i below array_size(j); the const operator[] does not check the bound.
const nlohmann::json& array_at(const nlohmann::json& j, size_t i) {
    return j[i];
}

// An exact match wins over one that differs in case. Among the latter, the first in sorted key
// order is taken: for "name", "NAME" comes before "Name". Case is folded byte by byte. The pointer
// refers into obj and is valid only while obj is unchanged.
const nlohmann::json* find_key(const nlohmann::json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it != obj.end()) return &*it;
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    for (auto i = obj.begin(); i != obj.end(); ++i) {
        const std::string& k = i.key();
        if (k.size() != key.size()) continue;
        bool same = true;
        for (size_t n = 0; n < k.size() && same; ++n) same = lower(k[n]) == lower(key[n]);
        if (same) return &i.value();
    }
    return nullptr;
}

// Numbers and booleans do not count as empty, not even 0 and false.
bool is_empty(const nlohmann::json& j) {
    return j.is_null() || ((j.is_array() || j.is_object() || j.is_string()) && j.empty());
}

std::string type_name_of(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::string:
            return "string";
        case nlohmann::json::value_t::boolean:
            return "bool";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return "number";
        case nlohmann::json::value_t::array:
            return "array";
        case nlohmann::json::value_t::object:
            return "object";
        default:
            return "null";
    }
}

// Numbers are shown with their value: 1.5 read into an int64 field x gives "json: cannot unmarshal
// number 1.5 into field x of type int64".
std::string mismatch(const nlohmann::json& j, std::string_view where, std::string_view go_type) {
    std::string what = type_name_of(j);
    if (j.is_number()) what += " " + j.dump();
    std::string s = "json: cannot unmarshal " + what + " into ";
    if (where.empty())
        s += "value";
    else
        s += "field " + std::string(where);
    s += " of type " + std::string(go_type);
    return s;
}

// As in the other typed readers below, null is accepted and leaves v as it was, so a default set
// beforehand survives. On a mismatch v is unchanged too.
DecodeResult read_bool(const nlohmann::json& j, bool& v, std::string_view where) {
    if (j.is_null()) return {};
    if (!j.is_boolean()) return std::unexpected(mismatch(j, where, "bool"));
    v = j.get<bool>();
    return {};
}

DecodeResult read_int64(const nlohmann::json& j, int64_t& v, std::string_view where) {
    if (j.is_null()) return {};
    if (j.is_number_integer()) {
        // is_number_integer also holds for unsigned values, so those above INT64_MAX are refused
        // here before the conversion could wrap them to negative numbers.
        if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            return std::unexpected(mismatch(j, where, "int64"));
        v = j.get<int64_t>();
        return {};
    }
    // Floats are refused even when whole: 2.0 is not accepted as an integer.
    return std::unexpected(mismatch(j, where, "int64"));
}

DecodeResult read_uint64(const nlohmann::json& j, uint64_t& v, std::string_view where) {
    if (j.is_null()) return {};
    // The parser stores integers without a minus sign as unsigned, so this test refuses -1 and
    // floats alike.
    if (j.is_number_unsigned()) {
        v = j.get<uint64_t>();
        return {};
    }
    return std::unexpected(mismatch(j, where, "uint64"));
}

DecodeResult read_double(const nlohmann::json& j, double& v, std::string_view where) {
    if (j.is_null()) return {};
    // Integers are accepted as well; beyond 2^53 they may be rounded to the nearest double.
    if (!j.is_number()) return std::unexpected(mismatch(j, where, "float64"));
    v = j.get<double>();
    return {};
}

DecodeResult read_string(const nlohmann::json& j, std::string& v, std::string_view where) {
    if (j.is_null()) return {};
    if (!j.is_string()) return std::unexpected(mismatch(j, where, "string"));
    v = j.get<std::string>();
    return {};
}

// Walks the tree recursively and sends it through Writer, so that escaping and number forms are
// the same as for directly written values.
void Codec<nlohmann::json>::write(Writer& w, const nlohmann::json& v) {
    using vt = nlohmann::json::value_t;
    switch (v.type()) {
        case vt::null:
        case vt::discarded:
            w.null();
            break;
        case vt::boolean:
            w.boolean(v.get<bool>());
            break;
        case vt::number_integer:
            w.integer(v.get<int64_t>());
            break;
        case vt::number_unsigned:
            w.uinteger(v.get<uint64_t>());
            break;
        case vt::number_float:
            w.number(v.get<double>());
            break;
        case vt::string:
            w.string(v.get_ref<const std::string&>());
            break;
        case vt::array:
            w.begin_array();
            for (const auto& e : v) write(w, e);
            w.end_array();
            break;
        case vt::object:
            // nlohmann::json keeps object keys in a std::map: already sorted.
            w.begin_object();
            for (auto it = v.begin(); it != v.end(); ++it) {
                w.key(it.key());
                write(w, it.value());
            }
            w.end_object();
            break;
        case vt::binary:
            // Binary values have no JSON form, so null keeps the output well formed.
            w.null();
            break;
    }
}

DecodeResult Codec<nlohmann::json>::read(const nlohmann::json& j, nlohmann::json& v, std::string_view) {
    v = j;
    return {};
}

// Stores the value as text written anew by Writer, so spacing, key order and escapes may differ
// from what was sent. A null becomes empty text, not "null".
DecodeResult Codec<RawJson>::read(const nlohmann::json& j, RawJson& v, std::string_view) {
    if (j.is_null()) {
        v.text.clear();
        return {};
    }
    Writer w;
    Codec<nlohmann::json>::write(w, j);
    v.text = w.take();
    return {};
}

// --- json_members.h: here, where the full header is compiled anyway ---------------
std::string member_text(std::string_view text, std::string_view key) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return "";
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Unlike member_text, this tells an empty string from a missing one: nullopt stands for bad text,
// an absent key or a value that is not a string.
std::optional<std::string> string_member(std::string_view text, std::string_view key) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool has_value_any_case(const nlohmann::json& j, std::string_view key) {
    if (!j.is_object()) return false;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& k = it.key();
        bool same = k.size() == key.size() && std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) {
                        return std::tolower(static_cast<unsigned char>(a)) ==
                               std::tolower(static_cast<unsigned char>(b));
                    });
        // The scan goes on past a null, since another spelling of the key may hold a value.
        if (same && !it.value().is_null()) return true;
    }
    return false;
}

// Returns the object without the named members, written anew by encode; keys that are absent have
// no effect. Text that is not an object, or a failed encode, gives "".
std::string without_members(std::string_view text, std::initializer_list<std::string_view> keys) {
    auto object = nlohmann::json::parse(text, nullptr, false);
    if (!object.is_object()) return {};
    for (std::string_view key : keys) object.erase(std::string(key));
    auto out = encode(object);
    return out ? *out : std::string();
}

Kind kind_of(const nlohmann::json& j) {
    if (j.is_boolean()) return Kind::Boolean;
    // Must come before the is_number test, which holds for integers too and would make them Float.
    if (j.is_number_integer()) return Kind::Integer;
    if (j.is_number()) return Kind::Float;
    if (j.is_string()) return Kind::String;
    if (j.is_array()) return Kind::Array;
    if (j.is_object()) return Kind::Object;
    return Kind::Null;
}

// Returns false only when the text does not parse; stopping early through fn still returns true.
// Members come in the tree's sorted key order, not as sent. A value that is not an object goes to
// other, if one is given.
bool for_each_member(std::string_view text,
                     const std::function<bool(const std::string& key, const nlohmann::json& value)>& fn,
                     const std::function<void(const nlohmann::json& value)>& other) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return false;
    if (!j.is_object()) {
        if (other) other(j);
        return true;
    }
    for (const auto& [key, value] : j.items())
        if (!fn(key, value)) break;
    return true;
}

std::string string_of(const nlohmann::json& j) {
    return j.is_string() ? j.get<std::string>() : std::string();
}

// Anything but an integer gives 0, floats such as 2.0 included.
int64_t int64_of(const nlohmann::json& j) {
    return j.is_number_integer() ? j.get<int64_t>() : 0;
}

// Compact text in nlohmann's own spelling: unlike Writer's output, it leaves '<', '>' and '&'
// unescaped.
std::string text_of(const nlohmann::json& j) {
    return j.dump();
}

}  // namespace tolva::json
