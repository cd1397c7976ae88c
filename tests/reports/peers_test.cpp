// The trial balance against independent ledger tools: the same journal,
// written as a ledger-cli journal, must give every account the same opening,
// turnover and closing balance in `ledger` and in `hledger`. Each tool's test
// is skipped when the tool is not installed.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>

#include "api/db/orm.h"
#include "tests/reports/statements_fixture.h"

namespace tolva::test {
namespace {

using Balances = std::map<std::string, double>;  // account code -> debit minus credit

// Only the exit status of the shell's look-up matters, so its output is thrown away.
bool HaveTool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns what the command prints. A command that cannot be started gives an empty string and the
// exit status is dropped, so a failing tool shows up as missing balances in Compare.
std::string Run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Accounts are written as "A<code>"; zero balances are left out on both sides.
void Add(Balances& b, std::string account, const std::string& amount) {
    // Whatever does not begin with a capital A is ignored, including hledger's CSV heading and
    // tool messages mixed into the output.
    if (account.rfind("A", 0) != 0) return;
    double v = std::strtod(amount.c_str(), nullptr);
    // Less than half a cent is zero with rounding noise. The tools omit accounts at zero while the
    // trial balance may list them, so dropping them here keeps the maps the same size.
    if (std::fabs(v) >= 0.005) b[account.substr(1)] = v;
}

// `ledger bal` of the postings dated in [from, to) (empty: open).
Balances Ledger(const std::string& file, const std::string& from, const std::string& to) {
    // Prints one account, a tab and a bare number per line, with no total line. The doubled
    // backslashes leave the tab and newline escapes for ledger itself to expand.
    std::string cmd = "ledger -f '" + file +
                      "' bal --flat --no-total --format '%(account)\\t%(quantity(scrub(display_total)))\\n'";
    // The begin date is included and the end date is not, so the end passed in is the day after
    // the last one wanted.
    if (!from.empty()) cmd += " -b " + from;
    if (!to.empty()) cmd += " -e " + to;
    Balances b;
    std::istringstream in(Run(cmd + " 2>&1"));
    for (std::string line; std::getline(in, line);) {
        auto tab = line.find('\t');
        if (tab != std::string::npos) Add(b, line.substr(0, tab), line.substr(tab + 1));
    }
    return b;
}

// Takes the same arguments as Ledger and returns the same kind of map, so Compare can use either.
Balances HLedger(const std::string& file, const std::string& from, const std::string& to) {
    std::string cmd = "hledger -f '" + file + "' bal --flat -N -O csv";
    if (!from.empty()) cmd += " -b " + from;
    if (!to.empty()) cmd += " -e " + to;
    Balances b;
    std::istringstream in(Run(cmd + " 2>&1"));
    for (std::string line; std::getline(in, line);) {
        // "A1110","100.00"
        auto comma = line.find("\",\"");
        if (line.size() < 2 || line.front() != '"' || comma == std::string::npos) continue;
        // For the line shown above, the separator is found at 6 and the length is 16: the account
        // is the 5 characters from 1, the amount the 6 characters from 9, both without quotes.
        Add(b, line.substr(1, comma - 1), line.substr(comma + 3, line.size() - comma - 4));
    }
    return b;
}

// SetUp puts one journal into the program and into a file. Ours reads the program's balances, and
// Compare sets them against those a tool computes from the file.
class PeersTest : public StatementsTest {
  protected:
    // A seeded journal of 120 entries over January to March 2024 on leaf
    // accounts of both kinds, every seventh a draft. Confirmed entries are
    // also written to a ledger-cli journal.
    void SetUp() override {
        StatementsTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked before the fixture is used.
        if (HasFatalFailure()) return;
        const int64_t accounts[] = {
            acc::Cash,         acc::Bank,       acc::Receivable,     acc::Payable, acc::TaxesPayable,
            acc::ShareCapital, acc::RetailSale, acc::InterestIncome, acc::Cogs,    acc::Rent,
            acc::Salaries,     acc::Investment, acc::Tangible};
        // Each code belongs to the account at the same position above. Both lists need 13 items in
        // the same order, or the file would post to other accounts than the program.
        const char* codes[] = {"1110", "1120", "1130", "2120", "2130", "3100", "4100",
                               "4200", "5010", "5300", "5700", "5900", "1350"};
        // The seed is fixed, so a failing journal comes back on the next run.
        uint64_t seed = 20240101;
        auto next = [&](uint64_t n) {
            // The multiplication is meant to wrap around at 64 bits. The result uses the high
            // bits, as the low bits of such a generator repeat quickly.
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return (seed >> 33) % n;
        };
        file_ = api().base() + "peers.journal";
        // The stream is local to SetUp, so the file is flushed and closed before a tool reads it.
        std::ofstream out(file_);
        // The default six significant digits would write 10999.98 as 11000.
        out << std::fixed << std::setprecision(2);
        for (int i = 0; i < 120; ++i) {
            char date[32];  // room for any int: unoptimised test builds warn otherwise
            // Days stop at 28, so the date exists in each of the three months.
            std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + static_cast<int>(next(3)),
                          1 + static_cast<int>(next(28)));
            // The three accounts must differ. The step from a to b is 1 to 12 of 13, so b is never
            // a; likewise c is never b, but it may land on a.
            size_t a = next(13), b = (a + 1 + next(12)) % 13, c = (b + 1 + next(11)) % 13;
            // With a = 3 and b = 5, a step of 11 brings c back to 3, and it moves on to 4. That
            // cannot hit b: if b were a + 1, reaching a would take a step of 12, and the longest
            // is 11.
            if (c == a) c = (c + 1) % 13;
            double x = static_cast<double>(next(1000000)) / 100, y = static_cast<double>(next(100000)) / 100;
            bool draft = i % 7 == 3;
            Entry(date, {{accounts[a], x + y, 0}, {accounts[b], 0, x}, {accounts[c], 0, y}}, draft);
            // Drafts are in the program's journal but not in the file, so a trial balance that
            // counted them would differ from the tools.
            if (draft) continue;
            std::string d(date);
            for (char& ch : d)
                if (ch == '-') ch = '/';
            out << d << " Entry " << i << "\n";
            // Two spaces must separate account and amount in this format. Debits are positive and
            // credits negative, as in Balances.
            out << "    A" << codes[a] << "  " << x + y << "\n";
            out << "    A" << codes[b] << "  " << -x << "\n";
            out << "    A" << codes[c] << "  " << -y << "\n\n";
        }
    }

    // Opening, turnover and closing balances of the trial balance for February.
    std::array<Balances, 3> Ours() {
        nlohmann::json tb = Statement("/trialbalance?date_start=2024-02-01&date_end=2024-02-29");
        std::array<Balances, 3> b;
        // The tools know no such division, so both lists go into the same three maps.
        for (const char* list : {"trial_balances", "re_trial_balances"})
            for (const auto& r : tb[list]) {
                // The prefix is added because Add expects it and strips it again.
                std::string code = "A" + r["account"]["code"].get<std::string>();
                auto side = [&](const char* d, const char* c) {
                    return std::to_string(r[d].get<double>() - r[c].get<double>());
                };
                Add(b[0], code, side("initial_debit", "initial_credit"));
                Add(b[1], code, side("turnover_debit", "turnover_credit"));
                Add(b[2], code, side("final_debit", "final_credit"));
            }
        return b;
    }

    template <class Tool>
    void Compare(Tool tool) {
        auto ours = Ours();
        // Without this, an empty trial balance would agree with a tool that printed nothing.
        ASSERT_FALSE(ours[2].empty());
        auto near = [](const Balances& x, const Balances& y) {
            // With equal sizes, finding each key of x in y proves that the accounts are the same.
            if (x.size() != y.size()) return false;
            for (const auto& [k, v] : x)
                if (!y.contains(k) || std::fabs(y.at(k) - v) > 0.001) return false;
            return true;
        };
        auto show = [](const Balances& b) {
            std::string s;
            for (const auto& [k, v] : b) s += k + "=" + std::to_string(v) + " ";
            return s;
        };
        // The end is exclusive, so the opening stops at 31 January and the next two calls stop at
        // 29 February, the last day Ours asks for.
        Balances opening = tool(file_, "", "2024/02/01");
        Balances turnover = tool(file_, "2024/02/01", "2024/03/01");
        Balances closing = tool(file_, "", "2024/03/01");
        EXPECT_TRUE(near(ours[0], opening)) << show(ours[0]) << "\n" << show(opening);
        EXPECT_TRUE(near(ours[1], turnover)) << show(ours[1]) << "\n" << show(turnover);
        EXPECT_TRUE(near(ours[2], closing)) << show(ours[2]) << "\n" << show(closing);
    }

    std::string file_;
};

// Ranges that start and end inside months, on month ends, on one day, across
// the year, beyond the journal, and backwards: the trial balance against the
// journal's rows summed directly.
TEST_F(PeersTest, AnyRangeAgreesWithTheJournal) {
    using Nets = std::map<int64_t, std::pair<int64_t, int64_t>>;  // account -> opening, turnover in cents
    for (auto [start, end] : std::vector<std::pair<std::string, std::string>>{{"2024-01-15", "2024-02-10"},
                                                                              {"2024-02-01", "2024-02-29"},
                                                                              {"2024-02-29", "2024-02-29"},
                                                                              {"2024-01-01", "2024-03-31"},
                                                                              {"2023-12-31", "2024-01-01"},
                                                                              {"2024-02-02", "2024-03-30"},
                                                                              {"2020-01-01", "2030-12-31"},
                                                                              {"2024-03-10", "2024-01-20"},
                                                                              {"2024-02-10", "2024-02-20"},
                                                                              {"2024-01-20", "2024-03-05"}}) {
        SCOPED_TRACE(start + " .. " + end);
        // Each row is rounded to cents before summing, which keeps the sums exact integers.
        const std::string cents =
            "(CAST(round(r.debit * 100) AS INTEGER) - CAST(round(r.credit * 100) AS INTEGER))";
        Nets expected;
        // Rows up to and including the end are split at the start. When the start is later than
        // the end, they all fall into the opening and the turnover is 0.
        auto q = database().read([&](db::Conn& c) {
            return db::query_each(
                c,
                "SELECT r.account_id, sum(CASE WHEN e.date < ?1 THEN " + cents +
                    " ELSE 0 END), sum(CASE WHEN e.date >= ?1 "
                    "THEN " +
                    cents +
                    " ELSE 0 END) FROM journal_entries e JOIN journal_entry_accounts r ON "
                    "r.journal_entry_id = e.id WHERE e.status = 'C' AND e.deleted IS NULL AND e.date <= ?2 "
                    "GROUP BY 1",
                [&](const db::Statement& r) {
                    // An account whose rows cancel out still gets an entry, so the trial balance
                    // has to list it too.
                    expected[r.int64(0)] = {r.int64(1), r.int64(2)};
                },
                start, end);
        });
        ASSERT_TRUE(q) << q.error();
        nlohmann::json tb = Statement("/trialbalance?date_start=" + start + "&date_end=" + end);
        Nets got;
        // Rounds instead of cutting off: 0.29 * 100 is slightly below 29 in floating point and
        // would become 28.
        auto c = [](const nlohmann::json& v) { return std::llround(v.get<double>() * 100); };
        for (const char* list : {"trial_balances", "re_trial_balances"})
            for (const auto& r : tb[list])
                got[r["account"]["id"].get<int64_t>()] = {c(r["initial_debit"]) - c(r["initial_credit"]),
                                                          c(r["turnover_debit"]) - c(r["turnover_credit"])};
        EXPECT_EQ(got, expected);
    }
}

TEST_F(PeersTest, LedgerGivesTheSameBalances) {
    if (!HaveTool("ledger")) GTEST_SKIP() << "ledger is not installed (scripts/install-deps installs it)";
    Compare(Ledger);
}

TEST_F(PeersTest, HLedgerGivesTheSameBalances) {
    if (!HaveTool("hledger")) GTEST_SKIP() << "hledger is not installed (scripts/install-deps installs it)";
    Compare(HLedger);
}

}  // namespace
}  // namespace tolva::test
