// The one JSON writer of the program and the encode/decode extension point.
//
// Output follows the rules the pages and the signatures rely on: map keys
// sorted, record fields in declaration order, <, > and & escaped as \u003c,
// \u003e and \u0026, U+2028/U+2029 escaped, invalid UTF-8 replaced by
// \ufffd, numbers in the shortest form that reads back to the same double
// (exponent form only below 1e-6 and from 1e21 on).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tolva::json {

class Writer {
  public:
    Writer() = default;
    // Writes into `room`'s memory (its text is dropped): a long text kept
    // from one use to the next is not written into fresh pages again.
    explicit Writer(std::string room) : out_(std::move(room)) { out_.clear(); }
    void null();
    void boolean(bool v);
    void integer(int64_t v);
    void uinteger(uint64_t v);
    // A non-finite number cannot be expressed: the writer records an error
    // and writes null in its place.
    void number(double v);
    void string(std::string_view v);
    void begin_object();
    void key(std::string_view k);
    void end_object();
    void begin_array();
    void end_array();
    // Splices a text that is already valid JSON.
    void raw(std::string_view json);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    void fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
    }
    // The text written (and not yet handed to a sink).
    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }
    void reserve(size_t n) { out_.reserve(n); }

    // A long text goes out in pieces: from now on, flush_point() hands the
    // text written so far to `sink` once `chunk` bytes are waiting, so that
    // the writer holds about one piece. The sink may keep the piece by
    // swapping in a buffer of its own (the writer clears what it gets back).
    // The sink answers false when the text can go nowhere (the peer is gone).
    void stream_to(std::function<bool(std::string&)> sink, size_t chunk) {
        sink_ = std::move(sink);
        chunk_ = chunk;
        // Room for the entry that crosses the mark, so that a piece's buffer
        // is not grown to twice its size by copying.
        out_.reserve(chunk + chunk / 2);
    }
    // Called between the elements of a long text; false once the sink failed
    // or the text holds an error (nothing more goes out then).
    bool flush_point() {
        if (!error_.empty()) return false;
        if (sink_ && sink_ok_ && out_.size() >= chunk_) {
            sink_ok_ = sink_(out_);
            out_.clear();
        }
        return sink_ok_;
    }

  private:
    void before_value();
    std::string out_;
    std::function<bool(std::string&)> sink_;
    size_t chunk_ = 0;
    bool sink_ok_ = true;
    // One entry per open container: true while no element has been written.
    std::vector<bool> first_;
    bool after_key_ = false;
    std::string error_;
};

// Appends a JSON string literal (quotes included) with the escaping rules above.
void append_quoted(std::string& out, std::string_view s);
// Shortest round-trip text of a double, Go style ("100", "0.30000000000000004", "1e+21", "1e-7").
std::string format_number(double v);

// Decoding errors carry the text that is answered to the caller.
using DecodeResult = std::expected<void, std::string>;

// Extension point: Codec<T>::write(Writer&, const T&) and
// Codec<T>::read(const nlohmann::json&, T&, std::string_view where) -> DecodeResult.
// The codecs here reach the parsed value only through the functions below, so
// that this header stays on json_fwd.hpp: the full nlohmann header costs every
// file that includes it seconds of compile time.
// Records declared through the record layer get their codec from their field table.
template <class T, class Enable = void>
struct Codec;

template <class T>
void write(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}

template <class T>
DecodeResult read(const nlohmann::json& j, T& v, std::string_view where = {}) {
    return Codec<T>::read(j, v, where);
}

// Encodes a value; an error when it holds something JSON cannot express.
template <class T>
std::expected<std::string, std::string> encode(const T& v) {
    Writer w;
    write(w, v);
    if (!w.ok()) return std::unexpected(w.error());
    return w.take();
}

// Parses text leniently (unknown keys ignored by the record codecs). A
// text longer than kLongestText characters is refused before anything is
// parsed ("<key> is too long (at most N characters)"), so that a body of
// one huge text costs no copy of it beside the body.
std::expected<nlohmann::json, std::string> parse(std::string_view text);

// Parses text and hands the value to fn (keeps this header on json_fwd.hpp).
DecodeResult parse_then(std::string_view text, const std::function<DecodeResult(const nlohmann::json&)>& fn);

// Decodes a request body into a value; the error text is answered as is.
template <class T>
DecodeResult decode(std::string_view text, T& v) {
    return parse_then(text, [&](const nlohmann::json& j) { return read(j, v); });
}

// --- helpers for codecs -------------------------------------------------------
std::string type_name_of(const nlohmann::json& j);
std::string mismatch(const nlohmann::json& j, std::string_view where, std::string_view go_type);

DecodeResult read_bool(const nlohmann::json& j, bool& v, std::string_view where);
DecodeResult read_int64(const nlohmann::json& j, int64_t& v, std::string_view where);
DecodeResult read_uint64(const nlohmann::json& j, uint64_t& v, std::string_view where);
DecodeResult read_double(const nlohmann::json& j, double& v, std::string_view where);
DecodeResult read_string(const nlohmann::json& j, std::string& v, std::string_view where);
bool is_null(const nlohmann::json& j);
bool is_object(const nlohmann::json& j);
bool is_array(const nlohmann::json& j);
// Elements of an array (0 for anything else) and the element at i < size.
size_t array_size(const nlohmann::json& j);
const nlohmann::json& array_at(const nlohmann::json& j, size_t i);
// The member `key` of an object: the exact key first, then a case-insensitive
// match; nullptr when absent or when j is no object.
const nlohmann::json* find_key(const nlohmann::json& obj, std::string_view key);
// Empty in the sense of omitempty: null, or an empty array, object or string.
bool is_empty(const nlohmann::json& j);

// --- basic codecs ---------------------------------------------------------------
template <>
struct Codec<bool> {
    static void write(Writer& w, bool v) { w.boolean(v); }
    static DecodeResult read(const nlohmann::json& j, bool& v, std::string_view where) {
        return read_bool(j, v, where);
    }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static void write(Writer& w, T v) {
        if constexpr (std::is_signed_v<T>)
            w.integer(static_cast<int64_t>(v));
        else
            w.uinteger(static_cast<uint64_t>(v));
    }
    static DecodeResult read(const nlohmann::json& j, T& v, std::string_view where) {
        if constexpr (std::is_signed_v<T>) {
            int64_t x = 0;
            auto r = read_int64(j, x, where);
            if (r && !is_null(j)) {
                if (x < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                    x > static_cast<int64_t>(std::numeric_limits<T>::max()))
                    return std::unexpected(mismatch(j, where, "int"));
                v = static_cast<T>(x);
            }
            return r;
        } else {
            uint64_t x = 0;
            auto r = read_uint64(j, x, where);
            if (r && !is_null(j)) {
                if (x > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                    return std::unexpected(mismatch(j, where, "uint"));
                v = static_cast<T>(x);
            }
            return r;
        }
    }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static void write(Writer& w, T v) { w.number(static_cast<double>(v)); }
    static DecodeResult read(const nlohmann::json& j, T& v, std::string_view where) {
        double x = v;
        auto r = read_double(j, x, where);
        if (r) v = static_cast<T>(x);
        return r;
    }
};

template <>
struct Codec<std::string> {
    static void write(Writer& w, const std::string& v) { w.string(v); }
    static DecodeResult read(const nlohmann::json& j, std::string& v, std::string_view where) {
        return read_string(j, v, where);
    }
};

template <>
struct Codec<std::string_view> {
    static void write(Writer& w, std::string_view v) { w.string(v); }
};

template <>
struct Codec<const char*> {
    static void write(Writer& w, const char* v) { w.string(v ? v : ""); }
};

template <size_t N>
struct Codec<char[N]> {
    static void write(Writer& w, const char (&v)[N]) { w.string(std::string_view(v)); }
};

template <>
struct Codec<std::nullptr_t> {
    static void write(Writer& w, std::nullptr_t) { w.null(); }
};

// Any nlohmann value: objects come out with sorted keys.
template <>
struct Codec<nlohmann::json> {
    static void write(Writer& w, const nlohmann::json& v);
    static DecodeResult read(const nlohmann::json& j, nlohmann::json& v, std::string_view where);
};

// A JSON text encoded already (for example a stored record kept as text).
struct RawJson {
    std::string text;
};
template <>
struct Codec<RawJson> {
    static void write(Writer& w, const RawJson& v) {
        if (v.text.empty())
            w.null();
        else
            w.raw(v.text);
    }
    static DecodeResult read(const nlohmann::json& j, RawJson& v, std::string_view where);
};

// Slices are written as arrays; a slice that was never filled may be asked to
// write null instead (see Nullable below).
template <class T, class A>
struct Codec<std::vector<T, A>> {
    static void write(Writer& w, const std::vector<T, A>& v) {
        w.begin_array();
        for (const auto& e : v) Codec<T>::write(w, e);
        w.end_array();
    }
    static DecodeResult read(const nlohmann::json& j, std::vector<T, A>& v, std::string_view where) {
        if (is_null(j)) {
            v.clear();
            return {};
        }
        if (!is_array(j)) return std::unexpected(mismatch(j, where, "array"));
        std::vector<T, A> out;
        size_t n = array_size(j);
        out.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            T x{};
            auto r = Codec<T>::read(array_at(j, i), x, where);
            if (!r) return r;
            out.push_back(std::move(x));
        }
        v = std::move(out);
        return {};
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static void write(Writer& w, const std::optional<T>& v) {
        if (v)
            Codec<T>::write(w, *v);
        else
            w.null();
    }
    static DecodeResult read(const nlohmann::json& j, std::optional<T>& v, std::string_view where) {
        if (is_null(j)) {
            v.reset();
            return {};
        }
        T x{};
        auto r = Codec<T>::read(j, x, where);
        if (r) v = std::move(x);
        return r;
    }
};

template <class T>
struct Codec<std::shared_ptr<T>> {
    static void write(Writer& w, const std::shared_ptr<T>& v) {
        if (v)
            Codec<T>::write(w, *v);
        else
            w.null();
    }
};

template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
    static void write(Writer& w, const std::map<std::string, T, C, A>& v) {
        w.begin_object();
        for (const auto& [k, e] : v) {
            w.key(k);
            Codec<T>::write(w, e);
        }
        w.end_object();
    }
};

// A list that is written as null while empty (Go's nil slice), for answers
// that specify null rather than [].
template <class T>
struct NullableList {
    std::vector<T> items;
};
template <class T>
struct Codec<NullableList<T>> {
    static void write(Writer& w, const NullableList<T>& v) {
        if (v.items.empty())
            w.null();
        else
            Codec<std::vector<T>>::write(w, v.items);
    }
    static DecodeResult read(const nlohmann::json& j, NullableList<T>& v, std::string_view where) {
        if (is_null(j)) {
            v.items.clear();
            return {};
        }
        return Codec<std::vector<T>>::read(j, v.items, where);
    }
};

// Ad-hoc objects whose keys keep the order in which they are added; for
// answers shaped like a record but built in place.
class Object {
  public:
    template <class T>
    Object& add(std::string key, T value) {
        entries_.push_back(Entry{std::move(key), [v = std::move(value)](Writer& w) { json::write(w, v); }});
        return *this;
    }
    void write(Writer& w) const {
        w.begin_object();
        for (const auto& e : entries_) {
            w.key(e.key);
            e.fn(w);
        }
        w.end_object();
    }

  private:
    struct Entry {
        std::string key;
        std::function<void(Writer&)> fn;
    };
    std::vector<Entry> entries_;
};
template <>
struct Codec<Object> {
    static void write(Writer& w, const Object& v) { v.write(w); }
};

}  // namespace tolva::json
