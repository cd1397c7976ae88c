// XLSX reading: the zip container (libzip, over the upload in memory), the
// workbook's sheet list, relationships, styles and shared strings, and the
// cells of a worksheet (pugixml). Element names are matched by local name,
// so workbooks written with namespace prefixes (<x:row>) read the same.
#include "api/xlsx/xlsx.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <pugixml.hpp>

namespace tolva::helpers {
namespace {

// Given for empty input, for bytes libzip cannot open, and for a zip without a workbook part.
constexpr std::string_view kNotWorkbook = "The file is not an Excel workbook (.xlsx)";
// Sheet limits: 2^20 rows and 2^14 columns, the last column being XFD. References past them are
// refused as damage, which also bounds the row and column numbers that other code computes with.
constexpr int kMaxRow = 1048576;
constexpr int kMaxColumn = 16384;

// `part` is normally the zip entry name, so the message tells which piece of the container failed.
std::string Damaged(std::string_view part) {
    return "The workbook is damaged: " + std::string(part) + " cannot be read";
}

// The shift turns bytes into whole megabytes, rounding down: the default limit of 32 << 20 is
// shown as 32.
std::string TooLarge(const XlsxLimits& limits) {
    return "The workbook is too large: its contents exceed " + std::to_string(limits.max_inflated >> 20) +
           " MB when unpacked";
}

// "x:row" gives "row", and a name without a colon comes back whole. The view points into `name`,
// so it lives only as long as the document it came from.
std::string_view LocalName(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

// The first matching child element, or a null node. pugixml lets a null node be queried like an
// empty one, so callers nest these calls and test only the final result.
pugi::xml_node Child(pugi::xml_node n, std::string_view local) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && LocalName(c.name()) == local) return c;
    return {};
}

// An attribute in a namespace (r:id), whatever its prefix.
pugi::xml_attribute PrefixedAttr(pugi::xml_node n, std::string_view local) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const char* colon = std::strchr(a.name(), ':');
        // An attribute without a prefix is passed over even when its name equals `local`.
        if (colon && local == colon + 1) return a;
    }
    return {};
}

// Succeeds only when the whole text is one integer: empty text, a leading space or plus sign,
// trailing characters and overflow all fail. "12a" fails but may already have stored 12, so `out`
// is to be used only after true.
template <class T>
bool ParseInt(std::string_view s, T& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// Values come from four hex digits, at most FFFF, so the three-byte form is the longest needed. E9
// takes the two-byte branch and becomes C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Strings escape characters XML cannot hold as _xHHHH_ (_x000D_ for a
// carriage return, _x005F_ for the underscore itself).
std::string DecodeEscapes(std::string_view s) {
    if (s.find("_x") == std::string_view::npos) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape is seven characters long, so index i + 6 must exist before it is tested.
        if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
            uint32_t cp = 0;
            auto [p, ec] = std::from_chars(s.data() + i + 2, s.data() + i + 6, cp, 16);
            // All four characters must be hex digits; otherwise the underscore is copied as plain
            // text and the scan goes on with the next character.
            if (ec == std::errc() && p == s.data() + i + 6) {
                AppendUtf8(out, cp);
                // With the loop's own step this skips all seven characters, so decoded output is
                // not scanned again: "_x005F_x000D_" becomes the literal text "_x000D_", not a
                // carriage return.
                i += 6;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// The text of a shared or inline string item: plain <t>, or rich-text runs
// <r><t>; phonetic runs are not part of the text.
std::string StringItem(pugi::xml_node item) {
    // Runs are joined first and decoded once at the end. Elements other than <t> and <r> add
    // nothing, and a null or empty item gives "".
    std::string text;
    for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
        std::string_view name = LocalName(c.name());
        if (name == "t") {
            text += c.text().get();
        } else if (name == "r") {
            pugi::xml_node t = Child(c, "t");
            if (t) text += t.text().get();
        }
    }
    return DecodeEscapes(text);
}

// "AB12" -> column 28, row 12. Either part may be absent in a row or cell
// reference; false when the text is not a reference.
bool ParseRef(std::string_view ref, int& column, int& row) {
    size_t i = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) ++i;
    // ColumnIndex gives 0 for no letters, for more than three, and for columns past XFD, so one
    // test covers all of them. For "AB" it computes 1 * 26 + 2 = 28.
    column = ColumnIndex(ref.substr(0, i));
    if (column == 0) return false;
    // The rest must be digits alone, so "AB" and "AB1x" both fail. The out parameters may have
    // been overwritten by then, and callers must drop them on false.
    return ParseInt(ref.substr(i), row) && row >= 1 && row <= kMaxRow;
}

// Joins a relationship target to the folder of the part that names it.
std::string ResolveTarget(std::string_view source_part, std::string_view target) {
    std::string path;
    // A leading slash means the target starts at the root of the container. Zip entry names carry
    // no such slash, so it is removed.
    if (!target.empty() && target[0] == '/') {
        path = std::string(target.substr(1));
    } else {
        size_t slash = source_part.rfind('/');
        // Keeps the source's folder with its slash: "xl/workbook.xml" and "worksheets/sheet1.xml"
        // give "xl/worksheets/sheet1.xml".
        path = (slash == std::string_view::npos ? "" : std::string(source_part.substr(0, slash + 1))) +
               std::string(target);
    }
    std::vector<std::string> parts;
    size_t start = 0;
    // The last segment sets `start` to one past the size, which ends the loop; an empty path makes
    // one pass with an empty segment.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string seg = path.substr(start, end - start);
        // Going up drops the folder collected last, so "xl/worksheets/../styles.xml" becomes
        // "xl/styles.xml". At the root there is nothing to drop and the segment is ignored, so the
        // path cannot climb out of the container.
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". An empty part gives "_rels/.rels", the
// relationships of the container itself, which is how Load finds the workbook.
std::string RelsPathOf(std::string_view part) {
    size_t slash = part.rfind('/');
    if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash + 1)) + "_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

// Relationship types are long URIs whose front differs between the transitional and strict
// variants of the format, so only their last segment is compared.
bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A date cell written as ISO 8601 text (t="d"): yyyy-mm-dd with an optional
// Thh:mm[:ss[.fff]], turned into the serial number its format expects.
bool IsoToSerial(std::string_view s, bool date1904, double& serial) {
    int y = 0, m = 0, d = 0, hh = 0, mm = 0;
    double ss = 0;
    // The length is tested first, which makes the fixed positions that follow valid to index.
    if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !ParseInt(s.substr(0, 4), y) ||
        !ParseInt(s.substr(5, 2), m) || !ParseInt(s.substr(8, 2), d) || m < 1 || m > 12 || d < 1 || d > 31)
        return false;
    if (s.size() > 10) {
        if (s[10] != 'T' || s.size() < 16 || s[13] != ':' || !ParseInt(s.substr(11, 2), hh) ||
            !ParseInt(s.substr(14, 2), mm))
            return false;
        std::string_view rest = s.substr(16);
        // A closing Z is dropped without shifting the time, since a serial number carries no time
        // zone.
        if (!rest.empty() && rest.back() == 'Z') rest.remove_suffix(1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            rest.remove_prefix(1);
            // Seconds are read as a double, so "30.5" is accepted; a colon with nothing after it
            // is refused.
            auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ss);
            if (ec != std::errc() || p != rest.data() + rest.size()) return false;
        }
    }
    // Days since 1970-01-01 of a proleptic Gregorian date.
    int yy = m <= 2 ? y - 1 : y;
    // Rounds down for negative years too, so `yoe` stays within 0 to 399.
    int era = (yy >= 0 ? yy : yy - 399) / 400;
    int yoe = yy - era * 400;
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days. For 2024-01-15: yy 2023, era 5, yoe 23, doy 306 + 14 = 320,
    // doe 8395 + 5 - 0 + 320 = 8720, which gives day 19737.
    int64_t unix_days = static_cast<int64_t>(era) * 146097 + doe - 719468;
    // Serial 61 is 1900-03-01; earlier days sit one lower because of the
    // 29th of February 1900 that the 1900 system counts.
    double day = static_cast<double>(unix_days + 25569);
    // 1900-02-28 comes out as 60 and is lowered to 59, leaving 60 for the day that never existed.
    if (day < 61) day -= 1;
    // 1904-01-01 is serial 1462 in the 1900 system and 0 in the 1904 system.
    if (date1904) day -= 1462;
    // The time is the fraction of a day: 18:00 adds 0.75.
    serial = day + (hh * 3600 + mm * 60 + ss) / 86400.0;
    return true;
}

// `type` is the full URI as written; `target` has already been resolved by Rels to a zip entry
// name.
struct Relationship {
    std::string type, target;
};

}  // namespace

// Everything a Workbook keeps between calls. Open fills `bytes`, `limits` and `zip`, Load fills
// the sheet list, styles and strings, and ReadSheet then uses them to turn the stored values of a
// sheet into cells.
struct Workbook::Impl {
    // libzip reads straight from this copy for as long as the archive is open, so it must not be
    // changed or freed before `zip`. Living on the heap inside Impl, it also stays put when the
    // Workbook is moved.
    std::string bytes;
    XlsxLimits limits;
    // Running total over all parts read so far. It is not reset between calls, so reading the same
    // sheet twice counts twice.
    size_t inflated = 0;
    zip_t* zip = nullptr;
    std::vector<SheetInfo> sheets;
    bool date1904 = false;
    int active = 0;
    // Cells refer to these by position, so the order and count of the file's items must be kept,
    // empty ones included.
    std::vector<std::string> shared;
    std::vector<int> xf_formats;            // number format id of each cell style
    std::map<int, std::string> custom_fmt;  // format codes the workbook defines

    ~Impl() {
        // Closes the archive without writing and releases its source. The body runs before the
        // members are destroyed, so `bytes` is still there.
        if (zip) zip_discard(zip);
    }

    // The lookup ignores case because part names in these packages are case-insensitive; a
    // negative index means no such entry.
    bool Has(const std::string& part) const { return zip_name_locate(zip, part.c_str(), ZIP_FL_NOCASE) >= 0; }

    // Inflates one part, counting against the cap whatever the zip headers
    // claim about its size.
    std::expected<std::string, std::string> Read(const std::string& part) {
        zip_int64_t index = zip_name_locate(zip, part.c_str(), ZIP_FL_NOCASE);
        if (index < 0) return std::unexpected(Damaged(part));
        // What is left of the cap. The comparison guards the unsigned subtraction, which would
        // otherwise wrap to a huge number.
        size_t room = limits.max_inflated > inflated ? limits.max_inflated - inflated : 0;
        zip_stat_t st;
        zip_stat_init(&st);
        // A declared size over the cap is refused before anything is inflated. A smaller claim
        // proves nothing, which is why the loop below counts the real bytes.
        if (zip_stat_index(zip, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > room)
            return std::unexpected(TooLarge(limits));
        zip_file_t* file = zip_fopen_index(zip, index, 0);
        if (!file) return std::unexpected(Damaged(part));
        std::string out;
        // The test above has already refused sizes beyond `room`, so a header cannot cause a
        // larger reservation than the cap.
        if (st.valid & ZIP_STAT_SIZE) out.reserve(static_cast<size_t>(st.size));
        char buf[1 << 16];
        for (;;) {
            zip_int64_t n = zip_fread(file, buf, sizeof buf);
            if (n < 0) {
                zip_fclose(file);
                return std::unexpected(Damaged(part));
            }
            if (n == 0) break;
            // Checked before appending, so `out` never grows past `room`. With 100000 bytes left,
            // a first chunk of 65536 fits and a second full one would reach 131072 and is refused.
            if (out.size() + static_cast<size_t>(n) > room) {
                zip_fclose(file);
                return std::unexpected(TooLarge(limits));
            }
            out.append(buf, static_cast<size_t>(n));
        }
        zip_fclose(file);
        inflated += out.size();
        return out;
    }

    // Reads and parses a part; `buffer` keeps the text the document points into.
    std::expected<void, std::string> Parse(const std::string& part, std::string& buffer,
                                           pugi::xml_document& doc) {
        auto text = Read(part);
        if (!text) return std::unexpected(text.error());
        // The text must be in its final place before parsing, because the in-place parser modifies
        // it and its nodes point into it. Callers declare `buffer` before `doc`, keep it unchanged
        // while they read nodes, and so destroy the document first.
        buffer = std::move(*text);
        // The whitespace flag keeps a blank that is an element's only content, so <t> </t> yields
        // a space, while indentation between elements is still dropped.
        auto ok = doc.load_buffer_inplace(buffer.data(), buffer.size(),
                                          pugi::parse_default | pugi::parse_ws_pcdata_single);
        if (!ok) return std::unexpected(Damaged(part));
        return {};
    }

    std::expected<std::map<std::string, Relationship>, std::string> Rels(const std::string& part) {
        std::map<std::string, Relationship> rels;
        std::string path = RelsPathOf(part);
        // A part without relationships simply has no such entry, so this is an empty map and not
        // an error.
        if (!Has(path)) return rels;
        std::string buffer;
        pugi::xml_document doc;
        if (auto r = Parse(path, buffer, doc); !r) return std::unexpected(r.error());
        for (pugi::xml_node r = Child(doc, "Relationships").first_child(); r; r = r.next_sibling()) {
            if (LocalName(r.name()) != "Relationship") continue;
            // External targets name something outside the container and cannot be resolved to a
            // zip entry.
            if (std::string_view(r.attribute("TargetMode").as_string()) == "External") continue;
            // Keyed by Id, which is how the sheet list refers to its parts; when an Id repeats,
            // the later entry wins.
            rels[r.attribute("Id").as_string()] = {r.attribute("Type").as_string(),
                                                   ResolveTarget(part, r.attribute("Target").as_string())};
        }
        return rels;
    }

    std::expected<void, std::string> Load();
    std::expected<void, std::string> LoadStyles(const std::string& part);
    std::expected<void, std::string> LoadSharedStrings(const std::string& part);
    std::string_view FormatCode(int format_id) const;
};

// Goes from the container's relationships to the workbook part, then through that part's own
// relationships to the sheets, styles and strings. Sheets are only listed here; their cells are
// parsed when ReadSheet is called.
std::expected<void, std::string> Workbook::Impl::Load() {
    // The usual location, kept when the root relationships name no workbook.
    std::string workbook_part = "xl/workbook.xml";
    auto root_rels = Rels("");
    if (!root_rels) return std::unexpected(root_rels.error());
    for (const auto& [id, rel] : *root_rels)
        if (EndsWith(rel.type, "/officeDocument")) workbook_part = rel.target;
    // Some other kind of zip archive normally ends here, and is reported as not a workbook rather
    // than as damaged.
    if (!Has(workbook_part)) return std::unexpected(std::string(kNotWorkbook));

    std::string buffer;
    pugi::xml_document doc;
    if (auto r = Parse(workbook_part, buffer, doc); !r) return r;
    pugi::xml_node root = Child(doc, "workbook");
    if (!root) return std::unexpected(Damaged(workbook_part));
    // Missing elements and attributes read as "", which leaves the 1900 date system in force.
    std::string_view d1904 = Child(root, "workbookPr").attribute("date1904").as_string();
    date1904 = d1904 == "1" || d1904 == "true";
    active = Child(Child(root, "bookViews"), "workbookView").attribute("activeTab").as_int(0);

    auto rels = Rels(workbook_part);
    if (!rels) return std::unexpected(rels.error());
    int order = 0;
    for (pugi::xml_node s = Child(root, "sheets").first_child(); s; s = s.next_sibling()) {
        if (LocalName(s.name()) != "sheet") continue;
        SheetInfo info;
        info.name = s.attribute("name").as_string();
        info.sheet_id = s.attribute("sheetId").as_int();
        info.order = order++;
        // A sheet whose relationship is missing stays listed with an empty `part`. It fails only
        // when read, so the other sheets remain usable.
        auto rel = rels->find(PrefixedAttr(s, "id").as_string());
        if (rel != rels->end()) info.part = rel->second.target;
        sheets.push_back(std::move(info));
    }

    std::string styles_part, strings_part;
    for (const auto& [id, rel] : *rels) {
        if (EndsWith(rel.type, "/styles")) styles_part = rel.target;
        if (EndsWith(rel.type, "/sharedStrings")) strings_part = rel.target;
    }
    // Styles and shared strings are optional: without them cells keep format id 0 and the string
    // table is empty.
    if (!styles_part.empty() && Has(styles_part))
        if (auto r = LoadStyles(styles_part); !r) return r;
    if (!strings_part.empty() && Has(strings_part))
        if (auto r = LoadSharedStrings(strings_part); !r) return r;
    return {};
}

std::expected<void, std::string> Workbook::Impl::LoadStyles(const std::string& part) {
    std::string buffer;
    pugi::xml_document doc;
    if (auto r = Parse(part, buffer, doc); !r) return r;
    pugi::xml_node root = Child(doc, "styleSheet");
    for (pugi::xml_node f = Child(root, "numFmts").first_child(); f; f = f.next_sibling())
        if (LocalName(f.name()) == "numFmt")
            custom_fmt[f.attribute("numFmtId").as_int()] = f.attribute("formatCode").as_string();
    // An xf without a numFmtId still adds an entry, 0, because a cell's `s` attribute is a
    // position in this list.
    for (pugi::xml_node x = Child(root, "cellXfs").first_child(); x; x = x.next_sibling())
        if (LocalName(x.name()) == "xf") xf_formats.push_back(x.attribute("numFmtId").as_int());
    return {};
}

std::expected<void, std::string> Workbook::Impl::LoadSharedStrings(const std::string& part) {
    std::string buffer;
    pugi::xml_document doc;
    if (auto r = Parse(part, buffer, doc); !r) return r;
    for (pugi::xml_node si = Child(doc, "sst").first_child(); si; si = si.next_sibling())
        if (LocalName(si.name()) == "si") shared.push_back(StringItem(si));
    return {};
}

// The workbook's own codes take precedence over the built-in ones, and an id known to neither is
// shown as General. The view may point into `custom_fmt`, so it is valid only while that entry is
// unchanged.
std::string_view Workbook::Impl::FormatCode(int format_id) const {
    auto it = custom_fmt.find(format_id);
    if (it != custom_fmt.end()) return it->second;
    std::string_view code = BuiltinNumberFormat(format_id);
    return code.empty() ? "General" : code;
}

// The special members are defined here because destroying a unique_ptr needs the complete Impl,
// which the header only declares. A moved-from Workbook holds no Impl and may only be assigned to
// or destroyed.
Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

std::expected<Workbook, std::string> Workbook::Open(std::string_view bytes, const XlsxLimits& limits) {
    auto impl = std::make_unique<Impl>();
    impl->bytes.assign(bytes);
    impl->limits = limits;
    if (impl->bytes.empty()) return std::unexpected(std::string(kNotWorkbook));
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which stays owned by `impl`.
    zip_source_t* src = zip_source_buffer_create(impl->bytes.data(), impl->bytes.size(), 0, &error);
    if (src) {
        impl->zip = zip_open_from_source(src, ZIP_RDONLY, &error);
        // The archive takes over the source only when opening succeeds; after a failure it still
        // has to be freed here.
        if (!impl->zip) zip_source_free(src);
    }
    zip_error_fini(&error);
    if (!impl->zip) return std::unexpected(std::string(kNotWorkbook));
    // On failure `impl` goes out of scope and its destructor closes the archive.
    if (auto r = impl->Load(); !r) return std::unexpected(r.error());
    return Workbook(std::move(impl));
}

const std::vector<SheetInfo>& Workbook::Sheets() const {
    return impl_->sheets;
}
bool Workbook::Date1904() const {
    return impl_->date1904;
}
int Workbook::ActiveSheet() const {
    return impl_->active;
}

// The id is the one written in the sheet list, not a position: a workbook whose tabs were
// reordered can have id 1 in third place. The first match is read.
std::expected<Sheet, std::string> Workbook::ReadSheetByID(int sheet_id) {
    for (const auto& s : impl_->sheets)
        if (s.sheet_id == sheet_id) return ReadSheet(s);
    return std::unexpected("The workbook has no sheet with id " + std::to_string(sheet_id));
}

std::expected<Sheet, std::string> Workbook::ReadFirstSheet() {
    if (impl_->sheets.empty()) return std::unexpected(std::string("The workbook has no sheets"));
    return ReadSheet(impl_->sheets.front());
}

// Parses the sheet anew at each call and returns copies, so the Sheet owns its strings and may
// outlive the Workbook. One malformed reference or value refuses the whole sheet instead of
// dropping a cell.
std::expected<Sheet, std::string> Workbook::ReadSheet(const SheetInfo& info) {
    Impl& w = *impl_;
    if (info.part.empty() || !w.Has(info.part))
        return std::unexpected("The workbook is damaged: sheet " + info.name + " is missing");
    std::string buffer;
    pugi::xml_document doc;
    if (auto r = w.Parse(info.part, buffer, doc); !r) return std::unexpected(r.error());

    Sheet sheet;
    sheet.info = info;
    for (pugi::xml_node col = Child(Child(doc, "worksheet"), "cols").first_child(); col;
         col = col.next_sibling())
        if (LocalName(col.name()) == "col")
            sheet.widths.push_back({col.attribute("min").as_int(), col.attribute("max").as_int(),
                                    col.attribute("width").as_double()});
    pugi::xml_node data = Child(Child(doc, "worksheet"), "sheetData");
    int prev_row = 0;
    bool rows_sorted = true;
    for (pugi::xml_node rn = data.first_child(); rn; rn = rn.next_sibling()) {
        if (LocalName(rn.name()) != "row") continue;
        Row row;
        // A row without an `r` attribute follows the one before it: after row 5 comes 6.
        row.number = prev_row + 1;
        if (pugi::xml_attribute r = rn.attribute("r")) {
            if (!ParseInt(std::string_view(r.value()), row.number) || row.number < 1 || row.number > kMaxRow)
                return std::unexpected(Damaged(info.part));
        }
        // Strictly greater, so repeated numbers also clear the flag; the stable sort then keeps
        // them in file order.
        rows_sorted = rows_sorted && row.number > prev_row;
        prev_row = row.number;

        int prev_col = 0;
        bool cells_sorted = true;
        for (pugi::xml_node cn = rn.first_child(); cn; cn = cn.next_sibling()) {
            if (LocalName(cn.name()) != "c") continue;
            Cell cell;
            // As with rows, a cell without a reference takes the next column: after C it is D.
            cell.column = prev_col + 1;
            if (pugi::xml_attribute r = cn.attribute("r")) {
                int ref_row = 0;
                // The row part must be valid, but only the column is used; the cell belongs to the
                // row element that holds it.
                if (!ParseRef(r.value(), cell.column, ref_row)) return std::unexpected(Damaged(info.part));
            }
            // ParseRef has its own bound, so this catches columns counted on past XFD by cells
            // without references.
            if (cell.column > kMaxColumn) return std::unexpected(Damaged(info.part));
            cells_sorted = cells_sorted && cell.column > prev_col;
            prev_col = cell.column;

            // A missing `s` reads as 0, the first style. An index beyond the list leaves the
            // format id at 0.
            size_t style = cn.attribute("s").as_uint();
            if (style < w.xf_formats.size()) cell.format_id = w.xf_formats[style];
            std::string_view type = cn.attribute("t").as_string();
            pugi::xml_node v = Child(cn, "v");
            // Tested before the missing <v>, because inline text sits in <is> and such a cell
            // would otherwise be taken as empty.
            if (type == "inlineStr") {
                cell.type = CellType::InlineString;
                cell.raw = StringItem(Child(cn, "is"));
                cell.text = cell.raw;
            } else if (!v) {
                cell.type = CellType::Empty;
            } else if (type == "s") {
                size_t index = 0;
                // Negative text cannot parse into an unsigned index, so this and the upper bound
                // are enough to protect the table lookup.
                if (!ParseInt(std::string_view(v.text().get()), index) || index >= w.shared.size())
                    return std::unexpected(Damaged(info.part));
                cell.type = CellType::SharedString;
                cell.raw = w.shared[index];
                cell.text = cell.raw;
            } else if (type == "str") {
                cell.type = CellType::FormulaString;
                cell.raw = DecodeEscapes(v.text().get());
                cell.text = cell.raw;
            } else if (type == "b") {
                cell.type = CellType::Boolean;
                cell.raw = v.text().get();
                // Anything other than "1" or "true" is shown as FALSE.
                cell.text = cell.raw == "1" || cell.raw == "true" ? "TRUE" : "FALSE";
            } else if (type == "d") {
                // `raw` keeps the ISO text while `number` holds the serial, so dates written
                // either way compare and format alike.
                cell.raw = v.text().get();
                if (!IsoToSerial(cell.raw, w.date1904, cell.number))
                    return std::unexpected(Damaged(info.part));
                cell.type = CellType::Number;
                cell.text = FormatNumber(cell.number, w.FormatCode(cell.format_id), w.date1904);
            } else if (type == "e") {
                cell.type = CellType::Error;
                cell.raw = v.text().get();
                cell.text = cell.raw;
            } else {
                // Numbers, with type "n" or none. Surrounding spaces are skipped because
                // from_chars accepts no leading space and the whole text must be consumed; `raw`
                // itself keeps them.
                cell.raw = v.text().get();
                std::string_view raw = cell.raw;
                while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
                while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
                // A value of nothing but spaces is treated as having none.
                if (raw.empty()) {
                    cell.type = CellType::Empty;
                } else {
                    auto [p, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), cell.number);
                    if (ec != std::errc() || p != raw.data() + raw.size())
                        return std::unexpected(Damaged(info.part));
                    cell.type = CellType::Number;
                    cell.text = cell.format_id == 0
                                    ? FormatGeneral(cell.number)
                                    : FormatNumber(cell.number, w.FormatCode(cell.format_id), w.date1904);
                }
            }
            row.cells.push_back(std::move(cell));
        }
        // Row::Find searches by halving and Texts takes the last column it meets, so both rely on
        // this order. The sort is skipped when the file is already in order.
        if (!cells_sorted)
            std::stable_sort(row.cells.begin(), row.cells.end(),
                             [](const Cell& a, const Cell& b) { return a.column < b.column; });
        sheet.rows.push_back(std::move(row));
    }
    if (!rows_sorted)
        std::stable_sort(sheet.rows.begin(), sheet.rows.end(),
                         [](const Row& a, const Row& b) { return a.number < b.number; });
    return sheet;
}

// The workbook is closed on return, which is fine for the result because a Sheet holds its own
// copies. To read several sheets, keep one Workbook open and save the repeated unpacking.
std::expected<Sheet, std::string> ReadSheetWithID(std::string_view bytes, int sheet_id,
                                                  const XlsxLimits& limits) {
    auto wb = Workbook::Open(bytes, limits);
    if (!wb) return std::unexpected(wb.error());
    return wb->ReadSheetByID(sheet_id);
}

std::expected<Sheet, std::string> ReadFirstSheet(std::string_view bytes, const XlsxLimits& limits) {
    auto wb = Workbook::Open(bytes, limits);
    if (!wb) return std::unexpected(wb.error());
    return wb->ReadFirstSheet();
}

// ---- rows and columns ---------------------------------------------------------

int ColumnIndex(std::string_view letters) {
    // Three letters reach at most 18278, so `n` cannot overflow.
    if (letters.empty() || letters.size() > 3) return 0;
    int n = 0;
    for (char c : letters) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') return 0;
        // Base 26 with digits 1 to 26 and no zero: "AH" is 1 * 26 + 8 = 34.
        n = n * 26 + (c - 'A' + 1);
    }
    // "XFD" gives 16384 and passes; "XFE" gives 16385 and returns 0.
    return n <= kMaxColumn ? n : 0;
}

std::string ColumnLetters(int column) {
    std::string s;
    while (column > 0) {
        // Subtracting 1 first makes up for the missing zero digit. 34 gives 33 % 26 = 7, an H,
        // then 33 / 26 = 1, an A in front; 26 gives Z and stops. Zero or less returns "".
        int r = (column - 1) % 26;
        s.insert(s.begin(), static_cast<char>('A' + r));
        column = (column - 1) / 26;
    }
    return s;
}

// Needs `cells` in column order, as ReadSheet leaves them. With duplicate columns the first is
// found. The pointer is valid until `cells` changes.
const Cell* Row::Find(int column) const {
    auto it = std::lower_bound(cells.begin(), cells.end(), column,
                               [](const Cell& c, int col) { return c.column < col; });
    return it != cells.end() && it->column == column ? &*it : nullptr;
}

const Cell* Row::Find(std::string_view column_letters) const {
    // Letters that name no column become 0, which no cell read from a sheet has, so the result is
    // null.
    return Find(ColumnIndex(column_letters));
}

std::string Row::Text(int column) const {
    const Cell* c = Find(column);
    return c ? c->text : std::string();
}

std::string Row::Text(std::string_view column_letters) const {
    return Text(ColumnIndex(column_letters));
}

bool Row::IsBlank() const {
    // Judged by shown text, so styled blanks and empty strings count as blank, as does a row
    // without cells.
    return std::none_of(cells.begin(), cells.end(), [](const Cell& c) { return !c.text.empty(); });
}

std::vector<std::string> Row::Texts() const {
    std::vector<std::string> out;
    // Cells are in column order, so the last assignment is the rightmost column with text.
    int last = 0;
    for (const auto& c : cells)
        if (!c.text.empty()) last = c.column;
    out.resize(last);
    // Styled blanks to the right of `last` are left out. Texts in A and C with a blank F give
    // three entries, the middle one "".
    for (const auto& c : cells)
        if (c.column <= last) out[c.column - 1] = c.text;
    return out;
}

// Compares the row's number, not its position in `rows`: when row 1 is not stored, the first
// stored row is data. The pointers refer into `rows`, so the Sheet must outlive them and keep that
// vector unchanged.
std::vector<const Row*> Sheet::DataRows() const {
    std::vector<const Row*> out;
    for (const auto& r : rows)
        if (r.number > 1 && !r.IsBlank()) out.push_back(&r);
    return out;
}

double Sheet::Width(int column) const {
    // When declared runs overlap, the first one listed decides.
    for (const auto& w : widths)
        if (column >= w.min && column <= w.max) return w.width;
    return 0;
}

}  // namespace tolva::helpers
