// The general ledger and the general journal through the API: opening
// balances, postings by (date, entry id) with a running balance, the account
// that takes the year's profit or loss left out, the contact of each
// posting's source document, the journal's totals and entry count, and both
// against `ledger` on the same journal written as a ledger-cli file.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>

#include "api/db/orm.h"
#include "api/helpers/dates.h"
#include "tests/reports/statements_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;
using namespace acc;

class GeneralLedgerTest : public StatementsTest {
  protected:
    // Returns the first query value as text. A failed query is reported and a missing row is not;
    // both give an empty string.
    std::string Text(const std::string& sql) {
        auto r = database().read([&](db::Conn& c) { return db::query_one<std::string>(c, sql); });
        EXPECT_TRUE(r) << sql;
        return r && *r ? **r : std::string();
    }
    std::string CodeOf(int64_t account) {
        return Text("SELECT code FROM accounts WHERE id = " + std::to_string(account));
    }
    // A confirmed entry taken out as a soft deletion leaves it.
    void SoftDelete(int64_t entry) {
        // The row and its postings stay in the tables, so each report has to leave them out by
        // itself.
        Sql("UPDATE journal_entries SET deleted = '2024-02-19T10:00:00Z' WHERE id = " +
            std::to_string(entry));
    }
    // The ledger of February 2024 (with a query suffix), by account id.
    std::map<int64_t, json> February(const std::string& more = "") {
        // Keying by account id loses the order of the rows; tests of the order read the statement
        // directly.
        json gl = Statement("/generalledger?date_start=2024-02-01&date_end=2024-02-29" + more);
        std::map<int64_t, json> out;
        for (const auto& a : gl["rows"]) out[a["id"].get<int64_t>()] = a;
        return out;
    }
};

// The entries are made out of date order on purpose of the sort: tenth_a has a lower id than fifth
// but must come after it, while the three of 10 February fall back to their ids.
TEST_F(GeneralLedgerTest, OpeningPostingsInDateAndEntryOrderAndARunningBalance) {
    Entry("2024-01-10", {{Cash, 100, 0}, {ShareCapital, 0, 100}});
    // If soft-deleted entries counted, the opening balance would be 107 and not 100.
    SoftDelete(Entry("2024-01-11", {{Cash, 7, 0}, {ShareCapital, 0, 7}}));
    // An entry on the first day belongs to the period and not to the opening balance.
    const int64_t on_start = Entry("2024-02-01", {{Cash, 50, 0}, {RetailSale, 0, 50}});
    const int64_t tenth_a = Entry("2024-02-10", {{Cash, 5, 0}, {RetailSale, 0, 5}});
    const int64_t fifth = Entry("2024-02-05", {{Rent, 30, 0}, {Cash, 0, 30}});
    const int64_t tenth_b = Entry("2024-02-10", {{Cash, 0.1, 0}, {RetailSale, 0, 0.1}});
    const int64_t tenth_c = Entry("2024-02-10", {{Cash, 0.2, 0}, {RetailSale, 0, 0.2}});
    // The other side is the account that the ledger leaves out. The cash posting must still
    // appear.
    const int64_t closing = Entry("2024-02-16", {{Cash, 40, 0}, {RetainedEarnings, 0, 40}});
    Entry("2024-02-12", {{Cash, 11, 0}, {RetailSale, 0, 11}}, true);  // a draft
    SoftDelete(Entry("2024-02-15", {{Cash, 9, 0}, {RetailSale, 0, 9}}));
    Entry("2024-03-01", {{Cash, 1000, 0}, {RetailSale, 0, 1000}});  // after the end

    auto gl = February();
    const json& cash = gl[Cash];
    EXPECT_EQ(cash["code"], CodeOf(Cash));
    EXPECT_EQ(cash["account"], Text("SELECT name FROM accounts WHERE id = 38"));
    EXPECT_EQ(cash["initialBalance"], 100);
    struct Want {
        int64_t entry;
        const char* date;
        double debit, credit, balance;
    };
    // Each balance is the one before plus debit less credit, from the opening 100: 150, 120, 125,
    // 125.1, 125.3, 165.3.
    const Want want[] = {{on_start, "2024-02-01", 50, 0, 150},   {fifth, "2024-02-05", 0, 30, 120},
                         {tenth_a, "2024-02-10", 5, 0, 125},     {tenth_b, "2024-02-10", 0.1, 0, 125.1},
                         {tenth_c, "2024-02-10", 0.2, 0, 125.3}, {closing, "2024-02-16", 40, 0, 165.3}};
    // A fatal check, because the loop below indexes both lists by the same counter.
    ASSERT_EQ(cash["transactions"].size(), std::size(want)) << cash.dump();
    for (size_t i = 0; i < std::size(want); ++i) {
        const json& t = cash["transactions"][i];
        SCOPED_TRACE(t.dump());
        EXPECT_EQ(t["journal_entry_id"], want[i].entry);
        EXPECT_EQ(t["date"], want[i].date);
        EXPECT_EQ(t["name"], std::string("Entry ") + want[i].date);
        EXPECT_EQ(t["debit"], want[i].debit);
        EXPECT_EQ(t["credit"], want[i].credit);
        EXPECT_EQ(t["balance"], want[i].balance);  // cents add up exactly: 125.3, not 125.30000000000001
        EXPECT_EQ(t["contact"]["id"], 0);
        EXPECT_EQ(t["notes"], "");
        for (const char* link : {"invoice_id", "receipt_id", "purchase_invoice_id", "payment_id"})
            EXPECT_EQ(t[link], 0) << link;
    }
    // The period's debits are 50 + 5 + 0.1 + 0.2 + 40 = 95.3, without the opening. The closing
    // figure takes all three: 100 + 95.3 - 30 = 165.3.
    EXPECT_EQ(cash["debit_total"], 95.3);
    EXPECT_EQ(cash["credit_total"], 30);
    EXPECT_EQ(cash["all_total"], 165.3);
    // Balances are debit less credit for every type of account, so capital paid in shows as
    // negative.
    EXPECT_EQ(gl[ShareCapital]["initialBalance"], -100);
    EXPECT_EQ(gl[ShareCapital]["transactions"], json::array());
    EXPECT_EQ(gl[ShareCapital]["all_total"], -100);

    // Every live account but the one that takes the profit or loss, by
    // code; one without postings shows zeros.
    EXPECT_FALSE(gl.contains(RetainedEarnings));
    // The name is copied from the answer itself, so this comparison proves the other fields and
    // the exact set of keys, but not the name.
    EXPECT_EQ(gl[Bank], json({{"id", Bank},
                              {"account", gl[Bank]["account"]},
                              {"code", CodeOf(Bank)},
                              {"initialBalance", 0},
                              {"transactions", json::array()},
                              {"debit_total", 0},
                              {"credit_total", 0},
                              {"all_total", 0}}));
    json all = Statement("/generalledger?date_start=2024-02-01&date_end=2024-02-29");
    EXPECT_EQ(all["start_date"], "2024-02-01");
    EXPECT_EQ(all["end_date"], "2024-02-29");
    // The one account subtracted is RetainedEarnings, found absent above.
    EXPECT_EQ(static_cast<int64_t>(all["rows"].size()),
              SqlInt("SELECT count(*) FROM accounts WHERE deleted IS NULL") - 1);
    for (size_t i = 1; i < all["rows"].size(); ++i)
        EXPECT_LE(all["rows"][i - 1]["code"].get<std::string>(), all["rows"][i]["code"].get<std::string>());

    // One account, or none.
    auto one = February("&account_id=38");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[Cash], cash);
    // Account 13 is in the chart but is the one the ledger leaves out, so asking for it gives no
    // rows, just as an unknown id does.
    for (const char* nobody : {"13", "999999"})
        EXPECT_TRUE(February(std::string("&account_id=") + nobody).empty());
    // A value that is not wholly a positive number within range counts as no filter. "38x"
    // therefore gives all the accounts and not account 38.
    for (const char* any : {"0", "-3", "x", "38x", "99999999999999999999999"})
        EXPECT_EQ(February(std::string("&account_id=") + any).size(), all["rows"].size()) << any;
}

TEST_F(GeneralLedgerTest, DatesDefaultToThisMonthAndAreChecked) {
    Entry("2024-02-20", {{Cash, 5, 0}, {RetailSale, 0, 5}});
    for (const char* path : {"/generalledger", "/generaljournal"}) {
        // Without dates the range starts on the first of the month and ends on the 20th, the day
        // of the entry above. The count of 1 at the end of the test shows that the last day is
        // included.
        json r = Statement(path);
        EXPECT_EQ(r["start_date"], "2024-02-01") << path;
        EXPECT_EQ(r["end_date"], "2024-02-20") << path;
        // The expected message comes from the date helper itself, so a change of its wording does
        // not break the test. The check that follows keeps an empty message from matching an
        // answer without an error.
        const std::string bad = helpers::GetISO8601Date("2024-13-01").error();
        ASSERT_FALSE(bad.empty());
        EXPECT_EQ(Get(std::string(path) + "?date_start=2024-13-01").error_reason(), bad) << path;
        EXPECT_EQ(Get(std::string(path) + "?date_end=2024-13-01").error_reason(), bad) << path;
    }
    EXPECT_EQ(Statement("/generaljournal")["total_entries"], 1);
}

TEST_F(GeneralLedgerTest, EachPostingNamesTheContactOfItsSourceDocument) {
    // Stand-ins for the document tables where they are not built yet.
    for (auto [table, column] :
         {std::pair{"invoices", "customer_id"}, std::pair{"sales_receipts", "customer_id"},
          std::pair{"purchase_invoices", "vendor_id"}, std::pair{"payments", "contact_id"}})
        Sql(std::string("CREATE TABLE IF NOT EXISTS ") + table + " (id integer primary key, " + column +
            " integer, deleted datetime)");
    Sql("INSERT INTO contacts (id, name, is_customer, is_vendor) VALUES (1, 'Customer', 1, 0), (2, 'Receipt "
        "buyer', 1, 0), (3, 'Vendor', 0, 1), (4, 'Payer', 1, 0), (5, 'Gone', 1, 0)");
    Sql("UPDATE contacts SET deleted = '2024-02-01T00:00:00Z' WHERE id = 5");
    // Invoice 11 belongs to the deleted contact and is live, while 12 belongs to a live contact
    // and is deleted below. The two cases must come out differently.
    Sql("INSERT INTO invoices (id, customer_id) VALUES (10, 1), (11, 5), (12, 1)");
    Sql("UPDATE invoices SET deleted = '2024-02-01T00:00:00Z' WHERE id = 12");
    Sql("INSERT INTO sales_receipts (id, customer_id) VALUES (20, 2)");
    Sql("INSERT INTO purchase_invoices (id, vendor_id) VALUES (30, 3)");
    // Payment 41 belongs to Customer, so the case that joins it with purchase invoice 30 shows
    // which document wins.
    Sql("INSERT INTO payments (id, contact_id) VALUES (40, 4), (41, 1)");

    struct Case {
        const char* what;
        std::string links;  // SET clause of the entry
        const char* contact;
    };
    // A purchase invoice wins over a receipt or a payment, and a receipt over an invoice. A
    // deleted invoice gives way to a receipt, but an invoice id that matches no row still keeps
    // the payment from being used: the last case has payment 40 and expects no contact.
    const Case cases[] = {
        {"invoice", "invoice_id = 10", "Customer"},
        {"payment and purchase invoice", "payment_id = 41, purchase_invoice_id = 30", "Vendor"},
        {"payment alone", "payment_id = 40", "Payer"},
        {"manual", "invoice_id = 0", ""},
        {"invoice then receipt", "invoice_id = 10, sales_receipt_id = 20", "Receipt buyer"},
        {"receipt then purchase invoice", "sales_receipt_id = 20, purchase_invoice_id = 30", "Vendor"},
        // A contact deleted since its document was posted stays named, marked deleted.
        {"deleted contact", "invoice_id = 11", "Gone"},
        {"deleted invoice", "invoice_id = 12", ""},
        {"deleted invoice, then receipt", "invoice_id = 12, sales_receipt_id = 20", "Receipt buyer"},
        {"unknown invoice and a payment", "invoice_id = 999, payment_id = 40", ""},
    };
    std::map<int64_t, const Case*> byEntry;
    for (const auto& c : cases) {
        int64_t id = Entry("2024-02-10", {{Cash, 1, 0}, {RetailSale, 0, 1}});
        // The links are written straight into the entry, which allows combinations and ids that
        // point to no document.
        Sql("UPDATE journal_entries SET " + c.links + " WHERE id = " + std::to_string(id));
        // The pointers lead into `cases`, which lives to the end of the test.
        byEntry[id] = &c;
    }
    auto gl = February();
    // Both sides of an entry must name the same contact, so the debit and the credit account are
    // checked.
    for (int64_t account : {Cash, RetailSale}) {
        ASSERT_EQ(gl[account]["transactions"].size(), std::size(cases));
        for (const auto& t : gl[account]["transactions"]) {
            const Case& c = *byEntry.at(t["journal_entry_id"].get<int64_t>());
            EXPECT_EQ(t["contact"]["name"], c.contact) << c.what;
            if (std::string(c.contact).empty()) {
                EXPECT_EQ(t["contact"]["id"], 0) << c.what;
            }
            // The flag must be 1 for the deleted contact alone and 0 elsewhere, also where there
            // is no contact.
            EXPECT_EQ(t["contact"]["is_deleted"], std::string(c.contact) == "Gone" ? 1 : 0) << c.what;
        }
    }
    // The whole record of the contact goes with the posting.
    const json& first = gl[Cash]["transactions"][0];
    // All entries share one date, so the lowest id comes first, which is the first case with
    // invoice 10.
    EXPECT_EQ(first["invoice_id"], 10);
    EXPECT_EQ(first["contact"]["id"], 1);
    EXPECT_EQ(first["contact"]["label"], "Customer");
    EXPECT_EQ(first["contact"]["is_customer"], 1);
}

TEST_F(GeneralLedgerTest, JournalListsEveryPostingWithTotalsAndTheEntryCount) {
    // A period without entries still answers with an empty list and zero totals, not with null or
    // missing keys.
    EXPECT_EQ(Statement("/generaljournal?date_start=2024-02-01&date_end=2024-02-29"),
              json({{"start_date", "2024-02-01"},
                    {"end_date", "2024-02-29"},
                    {"rows", json::array()},
                    {"total_entries", 0},
                    {"total_debit", 0},
                    {"total_credit", 0}}));
    // Made first but dated after the next entry, so order by id alone would fail. Its three lines
    // also show that the count is of entries and not of postings.
    const int64_t three = Entry("2024-02-10", {{Cash, 0.1, 0}, {Bank, 0.2, 0}, {RetailSale, 0, 0.3}});
    const int64_t first = Entry("2024-02-01", {{Rent, 30, 0}, {Cash, 0, 30}});
    const int64_t last = Entry("2024-02-29", {{Cash, 12.5, 0}, {RetainedEarnings, 0, 12.5}});
    Entry("2024-01-31", {{Cash, 1, 0}, {RetailSale, 0, 1}});
    Entry("2024-03-01", {{Cash, 1, 0}, {RetailSale, 0, 1}});
    Entry("2024-02-11", {{Cash, 1, 0}, {RetailSale, 0, 1}}, true);
    SoftDelete(Entry("2024-02-12", {{Cash, 1, 0}, {RetailSale, 0, 1}}));
    Sql("UPDATE journal_entries SET notes = 'Noted', server_id = 77 WHERE id = " + std::to_string(three));

    json gj = Statement("/generaljournal?date_start=2024-02-01&date_end=2024-02-29");
    EXPECT_EQ(gj["total_entries"], 3);
    // 0.1 + 0.2 + 30 + 12.5 = 42.8, and the credits 0.3 + 30 + 12.5 give the same.
    EXPECT_EQ(gj["total_debit"], 42.8);
    EXPECT_EQ(gj["total_credit"], 42.8);
    // Entries go by date, and the lines within an entry keep the order in which they were given.
    // Unlike the ledger, the journal does list RetainedEarnings.
    std::vector<std::pair<int64_t, std::string>> order;
    for (const auto& r : gj["rows"]) order.emplace_back(r["journalentry_id"].get<int64_t>(), r["code"]);
    EXPECT_EQ(order, (std::vector<std::pair<int64_t, std::string>>{{first, CodeOf(Rent)},
                                                                   {first, CodeOf(Cash)},
                                                                   {three, CodeOf(Cash)},
                                                                   {three, CodeOf(Bank)},
                                                                   {three, CodeOf(RetailSale)},
                                                                   {last, CodeOf(Cash)},
                                                                   {last, CodeOf(RetainedEarnings)}}));
    // Index 3 is the second line of the middle entry: two rows of the first entry and the cash
    // line come before it.
    EXPECT_EQ(gj["rows"][3], json({{"date", "2024-02-10"},
                                   {"name", "Entry 2024-02-10"},
                                   {"notes", "Noted"},
                                   {"account", Text("SELECT name FROM accounts WHERE id = 40")},
                                   {"code", CodeOf(Bank)},
                                   {"debit", 0.2},
                                   {"credit", 0},
                                   {"journalentry_id", three},
                                   {"server_id", 77}}));
}

// The same journal as a ledger-cli file: `ledger` must give every account
// the same postings, running balances and opening as the general ledger,
// and the same debits, credits and entries as the general journal.
class GeneralLedgerPeerTest : public GeneralLedgerTest {
  protected:
    static bool HaveLedger() { return std::system("command -v ledger >/dev/null 2>&1") == 0; }
    // Returns what the command prints. The callers add 2>&1, so error messages of ledger arrive as
    // text too and fail to parse instead of vanishing.
    static std::string Output(const std::string& command) {
        std::string out;
        FILE* p = ::popen(command.c_str(), "r");
        if (!p) return out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
        return out;
    }
    // Text that does not begin with a number gives 0.
    static double Number(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

    // 150 seeded entries over January to March 2024, every seventh a draft
    // and every eleventh soft-deleted; the live confirmed ones go to the file
    // in id order, named by their id.
    void SetUp() override {
        GeneralLedgerTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // tested here before the API is used.
        if (HasFatalFailure()) return;
        // RetainedEarnings is not among the accounts: the ledger has no row for it that could be
        // compared.
        const int64_t accounts[] = {Cash,         Bank,       Receivable,     Payable, TaxesPayable,
                                    ShareCapital, RetailSale, InterestIncome, Cogs,    Rent,
                                    Salaries,     Investment, Tangible};
        uint64_t seed = 20240214;
        auto next = [&](uint64_t n) {
            // A linear congruential generator that relies on unsigned wrap-around. The low bits of
            // such a generator repeat quickly, so the result is taken from the high ones. The
            // fixed seed makes each run build the same journal; an added call changes all later
            // entries.
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return (seed >> 33) % n;
        };
        file_ = api().base() + "general.journal";
        std::ofstream out(file_);
        out << std::fixed << std::setprecision(2);
        for (int i = 0; i < 150; ++i) {
            char date[32];  // room for any int: unoptimised test builds warn otherwise
            // Days stop at 28, so the date is valid in each of the three months.
            std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + static_cast<int>(next(3)),
                          1 + static_cast<int>(next(28)));
            // Three different accounts out of 13. b is 1 to 12 steps past a and so never equals
            // it; c is 1 to 11 steps past b and may hit a. Moving c one step on is then at most 12
            // steps past b, so it cannot land on b.
            size_t a = next(13), b = (a + 1 + next(12)) % 13, c = (b + 1 + next(11)) % 13;
            if (c == a) c = (c + 1) % 13;
            // Whole numbers divided by 100, so the amounts have at most two decimals and the file
            // prints them in full.
            const double x = static_cast<double>(next(1000000)) / 100,
                         y = static_cast<double>(next(1000)) / 100;
            const bool draft = i % 7 == 3;
            const int64_t id =
                Entry(date, {{accounts[a], x + y, 0}, {accounts[b], 0, x}, {accounts[c], 0, y}}, draft);
            // This comes before the test for drafts, so an entry that is both is deleted as well.
            // Both kinds exist in the database and are missing from the file, and a report that
            // counted them would differ.
            if (i % 11 == 5) {
                SoftDelete(id);
                continue;
            }
            if (draft) continue;
            std::string d(date);
            // The file's dates are written with slashes, 2024/02/10.
            for (char& ch : d)
                if (ch == '-') ch = '/';
            out << d << " J" << id << "\n";
            // Account names are the code after an A, such as A1110, and credits are negative, so
            // the three lines add up to zero.
            out << "    A" << CodeOf(accounts[a]) << "  " << x + y << "\n";
            out << "    A" << CodeOf(accounts[b]) << "  " << -x << "\n";
            out << "    A" << CodeOf(accounts[c]) << "  " << -y << "\n\n";
        }
    }

    // One line per posting of the account up to the end: date, entry id,
    // amount and running total, in date order (same-day postings in file order).
    struct Line {
        // Kept as YYYY-MM-DD text, which sorts and compares in date order.
        std::string date;
        int64_t entry = 0;
        double amount = 0, total = 0;
    };
    std::vector<Line> Register(const std::string& code, const std::string& end) {
        std::vector<Line> out;
        // The pattern is anchored at both ends, so one code cannot match a longer one. ledger
        // treats the date after -e as the first day left out.
        std::istringstream in(
            Output("ledger -f '" + file_ + "' reg '^A" + code + "$' --sort date -e " + end +
                   " --date-format %Y-%m-%d --format "
                   "'%(date)\\t%(payee)\\t%(quantity(scrub(display_amount)))\\t%(quantity(scrub("
                   "display_total)))\\n' 2>&1"));
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> f;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '\t');) f.push_back(cell);
            // A good line has four cells and an entry name of J and an id. Anything else, such as
            // an error message, becomes a test failure that shows the line.
            if (f.size() != 4 || f[1].size() < 2 || f[1][0] != 'J') {
                ADD_FAILURE() << "ledger: " << line;
                continue;
            }
            // Dropping the J gives back the id of the entry in the database.
            out.push_back({f[0], std::stoll(f[1].substr(1)), Number(f[2]), Number(f[3])});
        }
        return out;
    }

    std::string file_;
};

TEST_F(GeneralLedgerPeerTest, LedgerGivesTheSamePostingsBalancesAndTotals) {
    if (!HaveLedger()) GTEST_SKIP() << "ledger is not installed (scripts/install-deps installs it)";
    const std::string start = "2024-02-01", end = "2024-02-29";
    json gl = Statement("/generalledger?date_start=" + start + "&date_end=" + end);
    // Counts the postings compared, so that empty reports on both sides cannot pass.
    int compared = 0;
    for (const auto& account : gl["rows"]) {
        const std::string code = account["code"];
        SCOPED_TRACE(code);
        // The report's end date is inclusive and ledger's is not, hence 1 March against 29
        // February.
        std::vector<Line> lines = Register(code, "2024/03/01");
        double opening = 0;
        std::vector<Line> period;
        for (const auto& l : lines) {
            // The running total of the last line before the period is the opening balance; with no
            // such line it stays 0.
            if (l.date < start)
                opening = l.total;
            else
                period.push_back(l);
        }
        EXPECT_NEAR(account["initialBalance"].get<double>(), opening, 0.005);
        // Fatal, because the loop indexes the report's postings by the size of `period`.
        ASSERT_EQ(account["transactions"].size(), period.size());
        for (size_t i = 0; i < period.size(); ++i) {
            const json& t = account["transactions"][i];
            EXPECT_EQ(t["date"], period[i].date);
            EXPECT_EQ(t["journal_entry_id"], period[i].entry);
            // ledger gives one signed amount per posting where the report has two columns. Half a
            // cent of tolerance allows for rounding in doubles and still catches a difference of a
            // cent.
            EXPECT_NEAR(t["debit"].get<double>() - t["credit"].get<double>(), period[i].amount, 0.005);
            EXPECT_NEAR(t["balance"].get<double>(), period[i].total, 0.005);
            ++compared;
        }
        // Without postings in the period the closing balance must equal the opening one.
        EXPECT_NEAR(account["all_total"].get<double>(), period.empty() ? opening : period.back().total,
                    0.005);
    }
    EXPECT_GT(compared, 60);

    // The journal: entries printed by ledger for the period, and its sums of
    // the debit and of the credit postings.
    json gj = Statement("/generaljournal?date_start=" + start + "&date_end=" + end);
    const std::string range = " -b 2024/02/01 -e 2024/03/01 ";
    std::istringstream printed(Output("ledger -f '" + file_ + "'" + range + "print 2>&1"));
    // In the printed journal an entry begins with its date and its postings are indented, so lines
    // that start with a digit are the entries.
    int entries = 0;
    for (std::string line; std::getline(printed, line);)
        entries += !line.empty() && std::isdigit(line[0]) ? 1 : 0;
    // The filter keeps only debits or only credits, and the running total on the last line is then
    // their sum.
    auto total = [&](const char* which) {
        std::istringstream in(Output("ledger -f '" + file_ + "'" + range + "reg -l '" + which +
                                     "' --format '%(quantity(scrub(display_total)))\\n' 2>&1"));
        std::string last;
        for (std::string line; std::getline(in, line);) last = line;
        return Number(last);
    };
    EXPECT_EQ(gj["total_entries"], entries);
    EXPECT_GT(entries, 20);
    EXPECT_NEAR(gj["total_debit"].get<double>(), total("amount > 0"), 0.005);
    // ledger's sum of the credits is negative, while the journal shows them as a positive total.
    EXPECT_NEAR(gj["total_credit"].get<double>(), -total("amount < 0"), 0.005);
    // SetUp gives every entry exactly three postings.
    EXPECT_EQ(gj["rows"].size(), static_cast<size_t>(3 * entries));
}

}  // namespace
}  // namespace tolva::test
