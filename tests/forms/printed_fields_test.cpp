// The printed forms over HTTP, read back with pdftotext -bbox: with a long
// registered address and a phone written with signs and blanks, built and
// printed through the API, no two printed texts overlap on any of the three
// forms, and the address is printed whole over its two lines; with every
// text the forms print at the longest its column stores, each printed
// character stays in its field's boxes and on the page.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "api/db/bounds.h"
#include "api/services/entity_registry.h"
#include "api/taxforms/forms.h"
#include "tests/forms/forms_fixture.h"
#include "tests/support/pdf_tools.h"

namespace tolva::test {
namespace {

// 73 characters with the city, as the auditors' company had.
const std::string kAddress = "UNIT 1203 TOWER ONE AYALA TRIANGLE GARDENS PASEO DE ROXAS CORNER";
const std::string kCity = "MAKATI";

class PrintedFieldsTest : public FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        if (HasFatalFailure()) return;
        Sql("UPDATE companies SET address = '" + kAddress + "', city = '" + kCity +
            "', postalcode = '1226', phone = '+63 (2) 8123-4567', email = 'payroll@acme.ph', rdo_code = "
            "'050'");
        staff_ = AddStaff({{"address", "'" + kAddress + "'"},
                           {"city", "'" + kCity + "'"},
                           {"postal_code", "'1227'"},
                           {"tin", "'111-222-333-00000'"},
                           {"phone", "'09171234567'"},
                           {"prev_employer_name", "'OLD EMPLOYER INC'"},
                           {"prev_employer_address", "'" + kAddress + " " + kCity + "'"},
                           {"prev_employer_zip", "'1000'"},
                           {"prev_employment_to", "'2023-02-28'"}});
        Sql("INSERT INTO payrolls (date_start, date_end, confirmed) VALUES ('2023-05-01', '2023-05-31', 1)");
        Sql("INSERT INTO time_activity_summarizeds (payroll_id, staff_id, date, compensation, basic_pay, "
            "ot_pay, sssee, with_holding_tax, taxable_income) VALUES ((SELECT max(id) FROM payrolls), " +
            std::to_string(staff_) + ", '2023-05-31', 45000, 42000, 3000, 1125, 2500.5, 43875)");
    }

    int64_t Built(const std::string& query, const std::string& name) {
        auto a = Build(query);
        EXPECT_EQ(a.result(), "done") << query << " " << a.body;
        return SqlInt("SELECT ifnull(max(id), 0) FROM reports WHERE deleted IS NULL AND name = '" + name +
                      "'");
    }

    std::vector<PdfWord> Printed(int64_t id) {
        auto a = Get("/reports/output/" + std::to_string(id));
        EXPECT_EQ(a.api_status(), 0) << a.body;
        const std::string b64 = a.result().is_string() ? a.result().get<std::string>() : "";
        std::string bytes(b64.size() / 4 * 3, '\0');
        const int n =
            EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
        EXPECT_GT(n, 0);
        return ReadPdfWords(bytes);
    }

    int64_t staff_ = 0;
};

// The printed texts of page 1 below the template's title line.
std::vector<PdfWord> FieldWords(const std::vector<PdfWord>& words) {
    std::vector<PdfWord> out;
    for (const auto& w : words)
        if (w.page == 1 && w.y >= 40) out.push_back(w);
    return out;
}

void ExpectNoOverlap(const std::vector<PdfWord>& words, const std::string& form) {
    // The boxes reach from the font's ascent to its descent, beyond the
    // glyphs: lines of amounts 13 points apart share 0.4 of a point.
    constexpr double kTouch = 1;
    for (size_t i = 0; i < words.size(); ++i)
        for (size_t j = i + 1; j < words.size(); ++j) {
            const PdfWord &a = words[i], &b = words[j];
            const double wide = std::min(a.right, b.right) - std::max(a.x, b.x);
            const double high = std::min(a.bottom, b.bottom) - std::max(a.y, b.y);
            EXPECT_FALSE(wide > kTouch && high > kTouch)
                << form << ": '" << a.text << "' at " << a.x << "," << a.y << "-" << a.right << ","
                << a.bottom << " overlaps '" << b.text << "' at " << b.x << "," << b.y << "-" << b.right
                << "," << b.bottom;
        }
}

// The words of a form read in order, joined by blanks.
std::string TextOf(const std::vector<PdfWord>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w.text;
    return out;
}

TEST_F(PrintedFieldsTest, NoTwoPrintedFieldsOverlapOnAnyForm) {
    const int64_t monthly = Built("name=BIR1601C&year=2023&month=5", "BIR1601C");
    Sql("UPDATE reports SET status = 'C' WHERE id = " + std::to_string(monthly));
    const int64_t annual = Built("name=BIR1604C&year=2023", "BIR1604C");
    const int64_t certificate =
        Built("name=BIR2316&start_date=2023-01-01&end_date=2023-12-31&employee_id=" + std::to_string(staff_),
              "BIR2316");
    ASSERT_GT(monthly * annual * certificate, 0);

    for (const auto& [id, form] : {std::pair{monthly, "1601-C"}, {annual, "1604-C"}, {certificate, "2316"}}) {
        SCOPED_TRACE(form);
        const auto words = FieldWords(Printed(id));
        ASSERT_FALSE(words.empty());
        ExpectNoOverlap(words, form);
    }

    // The stored texts: the address over two lines, the phone as its digits.
    const auto annual_content = nlohmann::json::parse(Column(annual, "data_json"));
    EXPECT_EQ(annual_content["phone"], "63281234567");
    const auto certificate_content = nlohmann::json::parse(Column(certificate, "data_json"));
    const std::string whole = kAddress + ", " + kCity;
    EXPECT_EQ(certificate_content["employerAddress"].get<std::string>() + " " +
                  certificate_content["employerAddress2"].get<std::string>(),
              whole);
    EXPECT_EQ(certificate_content["employeeAddress"].get<std::string>() + " " +
                  certificate_content["employeeAddress2"].get<std::string>(),
              whole);
    EXPECT_EQ(certificate_content["prevEmployerAddress"].get<std::string>() + " " +
                  certificate_content["prevEmployerAddress2"].get<std::string>(),
              kAddress + " " + kCity);
    // Printed whole: every word of the address stands on the certificate.
    const std::string printed = TextOf(FieldWords(Printed(certificate)));
    for (const char* word : {"UNIT", "GARDENS", "ROXAS", "CORNER", "MAKATI"})
        EXPECT_NE(printed.find(word), std::string::npos) << word;
}

// A name wider than its box is set smaller and, beyond that, cut: it never
// reaches the field beside it (the employee's name runs toward the RDO code).
TEST_F(PrintedFieldsTest, ALongNameStaysInItsBox) {
    const int64_t longest = AddStaff({{"first_name", "'MARIA CONCEPCION ESPERANZA VICTORIA'"},
                                      {"last_name", "'DE LOS SANTOS-VILLANUEVA Y MACAPAGAL'"},
                                      {"tin", "'111-222-444-00000'"}});
    Sql("UPDATE companies SET name = 'THE VERY LONG NAME OF A PHILIPPINE TRADING AND MANUFACTURING "
        "CORPORATION OF MAKATI'");
    const int64_t certificate =
        Built("name=BIR2316&start_date=2023-01-01&end_date=2023-12-31&employee_id=" + std::to_string(longest),
              "BIR2316");
    ASSERT_GT(certificate, 0);
    const auto words = FieldWords(Printed(certificate));
    ASSERT_FALSE(words.empty());
    ExpectNoOverlap(words, "2316");
    const std::string printed = TextOf(words);
    EXPECT_NE(printed.find("DE LOS SANTOS-VILLANUEVA Y MACAPAGAL MARIA"), std::string::npos) << printed;
}

// The longest text the record layer stores in a column (in characters).
size_t Longest(std::string_view table, std::string_view column) {
    for (const auto& e : services::Entities()) {
        if (!e.record || e.table != table) continue;
        for (const auto& col : e.record->columns().columns)
            if (col.name == column) return db::text_bound(table, column, col.decl);
    }
    ADD_FAILURE() << "no column " << table << "." << column;
    return 0;
}

// `n` characters, wide ones and two-byte ones in turn, as an SQL literal.
std::string Wide(size_t n) {
    std::string s = "'";
    for (size_t i = 0; i < n; ++i) s += i % 2 ? "\u00D5" : "W";
    return s + "'";
}

// Every cell of a stored content lies in its field's boxes, on the page: a
// character of a field printed one per box in one of its boxes, a text
// printed whole within its box's width. (The amounts' own rules place them.)
void ExpectCellsInTheirBoxes(taxforms::FormKind kind, const std::string& content) {
    std::map<std::string, taxforms::PdfObj, std::less<>> fields;
    for (const auto& row : taxforms::LayoutOf(kind)) fields.emplace(row.key, row.field);
    auto cells = kind == taxforms::FormKind::BIR1601C   ? taxforms::BIR1601C().PrintedCells(content)
                 : kind == taxforms::FormKind::BIR1604C ? taxforms::BIR1604C().PrintedCells(content)
                                                        : taxforms::BIR2316().PrintedCells(content);
    ASSERT_TRUE(cells) << cells.error();
    constexpr double kEps = 1e-6;
    for (const auto& c : *cells) {
        const auto& f = fields.at(c.key);
        const double right = c.x + taxforms::TextWidth(c.text, c.size);
        EXPECT_TRUE(c.x >= 0 && right <= taxforms::kPageWidth + kEps && c.y <= taxforms::kPageHeight)
            << c.key << " '" << c.text << "' at " << c.x << " to " << right << " leaves the page";
        if (f.Type != taxforms::FieldType::Plain || f.Width <= 0) continue;
        const double end = f.Separate != 0 ? c.x + f.Separate : right;
        EXPECT_TRUE(c.x >= f.X - kEps && end <= f.X + f.Width + kEps)
            << c.key << " '" << c.text << "' at " << c.x << " to " << end << " outside " << f.X << " to "
            << f.X + f.Width;
    }
}

// The characters printed for `key`, in order.
std::string PrintedText(taxforms::FormKind kind, const std::string& content, const std::string& key) {
    auto cells = kind == taxforms::FormKind::BIR1601C ? taxforms::BIR1601C().PrintedCells(content)
                                                      : taxforms::BIR1604C().PrintedCells(content);
    std::string out;
    if (cells)
        for (const auto& c : *cells)
            if (c.key == key) out += c.text;
    return out;
}

// Every text of the company and the employee that the forms print, first at
// the longest its column stores, then as a company might write them: a name
// of 60 characters with diacritics (cut at the 40th box of the returns,
// shrunk and cut on the certificate), the auditors' e-mail of 50 characters
// (the annual return prints it whatever its length, so it is cut at its 29th
// box; the monthly one leaves it out) and a previous employer's ZIP code of
// 20 (left out, as a postal code of five is).
TEST_F(PrintedFieldsTest, EveryPrintedCharacterStaysInItsBoxesAndOnThePage) {
    const std::string name = "Lõuna-Eesti Metsa- ja Puidutööstuse Osaühing Võru Saeveskite";
    const std::string email = "palgaarvestus.raamatupidamine@puidutoostus-voru.ee";
    ASSERT_EQ(db::utf8_chars(name), 60u);
    ASSERT_EQ(email.size(), 50u);
    const std::vector<std::string> company = {"name",  "address", "city", "postalcode",
                                              "phone", "email",   "tin",  "rdo_code"};
    const std::vector<std::string> staff = {"first_name",
                                            "last_name",
                                            "middle_name",
                                            "tin",
                                            "rdo_code",
                                            "address",
                                            "city",
                                            "postal_code",
                                            "phone",
                                            "date_of_birth",
                                            "prev_employer_name",
                                            "prev_employer_tin",
                                            "prev_employer_address",
                                            "prev_employer_zip"};
    struct Case {
        std::string label;
        std::map<std::string, std::string> company, staff;  // columns and SQL literals
        std::string name_boxes, email_boxes;                // printed on the 1601-C and 1604-C
        std::string certificate_name;                       // a head of the name the 2316 prints
    };
    Case longest{"every text at its longest", {}, {}, "", "", ""};
    for (const auto& c : company) longest.company[c] = Wide(Longest("companies", c));
    for (const auto& c : staff) longest.staff[c] = Wide(Longest("staffs", c));
    const Case cases[] = {
        longest,
        {"a long name with diacritics",
         {{"name", "'" + name + "'"}, {"email", "'" + email + "'"}},
         {{"prev_employer_zip", "'12345678901234567890'"}},
         "LÕUNA-EESTI METSA- JA PUIDUTÖÖSTUSE OSAÜ",
         "PALGAARVESTUS.RAAMATUPIDAMINE",
         "LÕUNA-EESTI"},
        // A name past the 64 characters X.509 suggests for a common name.
        {"a cooperative's name of 112 characters",
         {{"name",
           "'Northern Mindanao Agri-Producers'' Multi-Purpose Cooperative of Cagayan de Oro, Misamis "
           "Oriental & Bukidnon, Inc.'"}},
         {},
         "NORTHERN MINDANAO AGRI-PRODUCERS' MULTI-",
         "PALGAARVESTUS.RAAMATUPIDAMINE",
         "NORTHERN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sql("DELETE FROM reports");
        for (const auto& [column, value] : c.company) Sql("UPDATE companies SET " + column + " = " + value);
        for (const auto& [column, value] : c.staff)
            Sql("UPDATE staffs SET " + column + " = " + value + " WHERE id = " + std::to_string(staff_));
        const int64_t monthly = Built("name=BIR1601C&year=2023&month=5", "BIR1601C");
        Sql("UPDATE reports SET status = 'C' WHERE id = " + std::to_string(monthly));
        const int64_t annual = Built("name=BIR1604C&year=2023", "BIR1604C");
        const int64_t certificate = Built(
            "name=BIR2316&start_date=2023-01-01&end_date=2023-12-31&employee_id=" + std::to_string(staff_),
            "BIR2316");
        ASSERT_GT(monthly * annual * certificate, 0);
        const std::tuple<int64_t, taxforms::FormKind, const char*> forms[] = {
            {monthly, taxforms::FormKind::BIR1601C, "1601-C"},
            {annual, taxforms::FormKind::BIR1604C, "1604-C"},
            {certificate, taxforms::FormKind::BIR2316, "2316"}};
        for (const auto& [id, kind, form] : forms) {
            SCOPED_TRACE(form);
            ExpectCellsInTheirBoxes(kind, Column(id, "data_json"));
            // What the route prints: on the page, no text over another.
            const auto words = Printed(id);
            for (const auto& w : words)
                EXPECT_TRUE(w.x >= 0 && w.right <= taxforms::kPageWidth && w.bottom <= taxforms::kPageHeight)
                    << "'" << w.text << "' at " << w.x << "," << w.y;
            ExpectNoOverlap(FieldWords(words), form);
        }
        if (c.name_boxes.empty()) continue;
        for (const auto& [id, kind, form] : forms) {
            if (kind == taxforms::FormKind::BIR2316) continue;
            EXPECT_EQ(PrintedText(kind, Column(id, "data_json"), "company"), c.name_boxes) << form;
        }
        EXPECT_EQ(PrintedText(taxforms::FormKind::BIR1604C, Column(annual, "data_json"), "email"),
                  c.email_boxes);
        EXPECT_EQ(PrintedText(taxforms::FormKind::BIR1601C, Column(monthly, "data_json"), "email"), "");
        const auto printed = TextOf(FieldWords(Printed(certificate)));
        EXPECT_NE(printed.find(c.certificate_name), std::string::npos) << printed;
        EXPECT_EQ(nlohmann::json::parse(Column(certificate, "data_json"))["prevEmployerZip"], "");
    }
}

}  // namespace
}  // namespace tolva::test
