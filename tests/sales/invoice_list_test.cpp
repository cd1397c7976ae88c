// The invoice list: the bytes of its answer, short or long (sent while it
// is written), against each invoice read whole and encoded by the writer.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "api/db/orm.h"
#include "api/models/api_result.h"
#include "api/services/kept_answers.h"
#include "api/services/sales/invoices_internal.h"
#include "tests/sales/invoice_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

// A kept answer's life for one scope.
class KeptLife {
  public:
    explicit KeptLife(std::chrono::milliseconds life) : before_(services::crud::SetKeptAnswerLife(life)) {}
    ~KeptLife() { services::crud::SetKeptAnswerLife(before_); }
    KeptLife(const KeptLife&) = delete;
    KeptLife& operator=(const KeptLife&) = delete;

  private:
    std::chrono::milliseconds before_;
};

// The kept answers' clock held where it stands for one scope (or until let
// run): a request asked again counts as asked again, and a kept answer
// lives, however long the machine takes between the test's steps.
class KeptClockHeld {
  public:
    KeptClockHeld() { services::crud::HoldKeptAnswerClock(true); }
    ~KeptClockHeld() { run(); }
    void run() { services::crud::HoldKeptAnswerClock(false); }
    KeptClockHeld(const KeptClockHeld&) = delete;
    KeptClockHeld& operator=(const KeptClockHeld&) = delete;
};

class InvoiceListTest : public InvoiceTest {
  protected:
    void SetUp() override {
        InvoiceTest::SetUp();
        if (HasFatalFailure()) return;
        // The product names a unit and a sales account; invoices name a
        // warehouse; rows of several invoices share items, taxes and accounts.
        Sql("INSERT INTO units (name, plural) VALUES ('box', 'boxes')");
        Sql("UPDATE items SET unit_id = (SELECT max(id) FROM units), sales_account_id = " +
            std::to_string(revenue_) + " WHERE id = " + std::to_string(product_));
        Sql("INSERT INTO warehouses (name) VALUES ('Main')");
        const int64_t warehouse = SqlInt("SELECT max(id) FROM warehouses");
        auto add = [&](const std::string& day, const std::vector<json>& rows) {
            json body = Body(rows);
            body["date"] = Day(day);
            body["duedate"] = Day("12-31");
            body["warehouse_id"] = warehouse;
            body["number"] = "D-" + day;
            auto a = Post("/invoices", body);
            EXPECT_EQ(a.api_status(), 0) << a.body;
            return a.result()["id"].get<int64_t>();
        };
        json asset_row = Row(500, 1, tax0_);
        asset_row["item_id"] = 0;
        asset_row["fixed_asset_id"] = asset_;
        const int64_t confirmed = add("03-02", {Row(100, 2, tax12_), Row(5, 3, tax12_, stock_item_)});
        EXPECT_EQ(Put("/invoices/open/" + std::to_string(confirmed), json::object()).api_status(), 0);
        AddPayment(confirmed, "C", 50, 0, Day("03-05"), true);
        add("03-04", {Row(10, 1, tax12_), Row(7, 2, tax10_, stock_item_), asset_row});
        const int64_t orphan = add("03-06", {Row(1, 1, tax12_)});
        // References that name nothing answer empty records.
        Sql("UPDATE invoices SET customer_id = 999999 WHERE id = " + std::to_string(orphan));
        Sql("UPDATE invoice_rows SET tax_id = 999999, item_id = 999998 WHERE invoice_id = " +
            std::to_string(orphan));
    }

    // `count` more invoices of one row each, written by SQL after the others.
    void Seed(int count) {
        Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(count) +
            ") INSERT INTO invoices (number, customer_id, date, due_date, status, subtotal, tax_total, "
            "total, "
            "uuid) SELECT printf('S-%03d', i), " +
            std::to_string(customer_) + ", '" + year_ + "-05-' || printf('%02d', 1 + i % 28), '" + year_ +
            "-12-31', 'O', 10, 1.2, 11.2, 'seed-' || i FROM n");
        Sql("INSERT INTO invoice_rows (invoice_id, item_id, account_id, description, price, quantity, "
            "tax_id, "
            "item_subtotal, tax_total, item_total) SELECT id, " +
            std::to_string(product_) + ", " + std::to_string(revenue_) + ", 'Seed', 10, 1, " +
            std::to_string(tax12_) + ", 10, 1.2, 11.2 FROM invoices WHERE number LIKE 'S-%'");
    }

    std::string Path() const { return "/invoices?date_start=" + Day("01-01") + "&date_end=" + Day("12-31"); }

    // The list as each invoice read whole with all it names, totals rounded,
    // encoded by the writer.
    std::string Expected() {
        auto text = database().read([&](db::Conn& c) -> db::Result<std::string> {
            auto list = db::select<services::Invoice>(
                c, "date >= ? AND date <= ? ORDER BY date DESC, number DESC", Day("01-01"), Day("12-31"));
            if (!list) return std::unexpected(list.error());
            if (auto r = services::invoices_detail::Complete(c, *list); !r) return std::unexpected(r.error());
            for (auto& inv : *list) services::invoices_detail::RoundInvoiceTotals(inv);
            return tolva::json::encode(*list);
        });
        EXPECT_TRUE(text) << (text ? "" : text.error());
        return text ? *text : "";
    }

    // The id of the invoice the list names first (or last).
    int64_t Listed(bool first) {
        return SqlInt(std::string("SELECT id FROM invoices WHERE deleted IS NULL ORDER BY date ") +
                      (first ? "DESC, number DESC" : "ASC, number ASC") + " LIMIT 1");
    }
};

TEST_F(InvoiceListTest, ShortAndLongListsAnswerTheSameBytesAsInvoicesReadWhole) {
    for (bool is_long : {false, true}) {
        SCOPED_TRACE(is_long ? "long" : "short");
        if (is_long) Seed(120);
        auto a = Get(Path());
        ASSERT_EQ(a.status, 200) << a.transport_error;
        ASSERT_EQ(a.api_status(), 0) << a.body.substr(0, 300);
        const std::string expected = Expected();
        EXPECT_EQ(a.result().size(), is_long ? 123u : 3u);
        EXPECT_EQ(a.result_text(), expected);
        EXPECT_EQ(a.signature(), models::md5_hex(a.result_text()));
        EXPECT_EQ(a.header("Content-Type"), "application/json");
        EXPECT_EQ(a.header("Transfer-Encoding"), is_long ? "chunked" : "");
        EXPECT_EQ(a.header("Content-Length").empty(), is_long);
        EXPECT_TRUE(a.body.starts_with("{\"status\":0,\"timestamp\":\"")) << a.body.substr(0, 80);
        EXPECT_TRUE(a.body.ends_with(",\"total_pages\":0,\"signature\":\"" + a.signature() + "\"}\n"));
        // What rows share is written in full wherever it is named.
        const json& confirmed = a.result()[is_long ? 122 : 2];
        EXPECT_EQ(confirmed["rows"][0]["item"]["unit"]["name"], "box");
        EXPECT_EQ(confirmed["rows"][0]["item"]["sales_account"]["code"], "4901");
        EXPECT_EQ(confirmed["rows"][0]["tax"]["name"], "VAT 12");
        EXPECT_EQ(confirmed["warehouse"]["name"], "Main");
        EXPECT_EQ(confirmed["payments"].size(), 1u);
        EXPECT_EQ(confirmed["journal_entries"].size(), 2u);
        EXPECT_EQ(a.result()[is_long ? 120 : 0]["rows"][0]["tax"]["id"], 0);
    }
}

// A long list asked for a second time is kept, and asked for again while
// nothing was written is answered with the kept answer: the same bytes. A
// write through the API or any other write of the company's handle is seen
// by the next request; another query or another user is never answered
// with it; kept answers go a second after the last large answer.
TEST_F(InvoiceListTest, ALongListIsKeptForTheSameRequestUntilAWrite) {
    Seed(120);
    // Kept for a minute on a held clock here, so that the counts do not
    // depend on how fast the machine asks.
    KeptLife life(std::chrono::seconds(60));
    KeptClockHeld held;
    ASSERT_EQ(Get(Path()).api_status(), 0);
    EXPECT_EQ(services::crud::KeptAnswers().answers, 0u) << "a list opened once is not kept";
    const auto first = Get(Path());
    ASSERT_EQ(first.api_status(), 0) << first.body.substr(0, 300);
    EXPECT_EQ(services::crud::KeptAnswers().answers, 1u);
    const auto again = Get(Path());
    EXPECT_TRUE(again.result_text() == first.result_text());
    EXPECT_EQ(again.signature(), first.signature());
    EXPECT_TRUE(again.body.ends_with(",\"total_pages\":0,\"signature\":\"" + first.signature() + "\"}\n"));

    struct Change {
        const char* name;
        std::function<void()> make;
    };
    const int64_t listed = Listed(true);
    const Change changes[] = {
        {"a write of the handle",
         [&] { Sql("UPDATE invoices SET reference_no = 'R-1' WHERE id = " + std::to_string(listed)); }},
        {"an invoice added through the API",
         [&] {
             json body = Body({Row(10, 1, tax12_)});
             body["date"] = Day("04-01");
             body["duedate"] = Day("12-31");
             body["number"] = "D-04-01";
             auto a = Post("/invoices", body);
             EXPECT_EQ(a.api_status(), 0) << a.body.substr(0, 300);
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        const auto before = Get(Path());
        change.make();
        const auto after = Get(Path());
        EXPECT_TRUE(after.result_text() != before.result_text());
        EXPECT_TRUE(after.result_text() == Expected());
        EXPECT_EQ(after.signature(), models::md5_hex(after.result_text()));
    }

    // Another query, another user: answers of their own, each kept apart
    // (answered with the administrator's kept list, they would keep none).
    const std::string clerk = TokenFor(AddUser("clerk", 0, R"({"Invoice":"VX"})"), "clerk");
    Get(Path() + "&q=S-0");
    api().get(Path(), clerk);
    Get(Path());
    const auto some = Get(Path() + "&q=S-0");
    const auto by_clerk = api().get(Path(), clerk);
    EXPECT_EQ(services::crud::KeptAnswers().answers, 3u);
    EXPECT_EQ(some.result().size(), 99u);  // S-001 .. S-099, long
    EXPECT_TRUE(by_clerk.result_text() == Expected());

    // Kept answers go a second after the last large answer.
    held.run();
    services::crud::SetKeptAnswerLife(std::chrono::seconds(1));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (services::crud::KeptAnswers().bytes > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(services::crud::KeptAnswers().bytes, 0u);
    EXPECT_TRUE(Get(Path()).result_text() == Expected());
}

// Identical requests asked together while an answer is kept are all sent
// that answer: the same bytes, which no request copies (the memory kept does
// not grow with them). A write in between makes the next read fresh, and a
// kept answer goes once it is stale without another request.
TEST_F(InvoiceListTest, IdenticalRequestsTogetherShareTheKeptAnswerUntilAWrite) {
    Seed(120);
    KeptLife life(std::chrono::seconds(60));
    KeptClockHeld held;
    ASSERT_EQ(Get(Path()).api_status(), 0);
    const auto kept = Get(Path());  // asked again: kept
    ASSERT_EQ(kept.api_status(), 0);
    const auto before = services::crud::KeptAnswers();
    ASSERT_EQ(before.answers, 1u);
    ASSERT_GT(before.bytes, kept.result_text().size());

    constexpr int kTogether = 6;
    std::vector<std::string> results(kTogether), signatures(kTogether);
    std::vector<std::thread> together;
    for (int i = 0; i < kTogether; ++i)
        together.emplace_back([&, i] {
            const auto a = Get(Path());
            results[i] = a.result_text();
            signatures[i] = a.signature();
        });
    for (auto& t : together) t.join();
    for (int i = 0; i < kTogether; ++i) {
        EXPECT_TRUE(results[i] == kept.result_text()) << "request " << i;
        EXPECT_EQ(signatures[i], kept.signature()) << "request " << i;
    }
    const auto after = services::crud::KeptAnswers();
    EXPECT_EQ(after.sent_kept - before.sent_kept, size_t{kTogether});
    EXPECT_EQ(after.answers, 1u);
    EXPECT_EQ(after.bytes, before.bytes) << "no request holds memory of its own for the kept answer";

    Sql("UPDATE invoices SET reference_no = 'R-2' WHERE id = " + std::to_string(Listed(true)));
    const auto fresh = Get(Path());
    EXPECT_TRUE(fresh.result_text() != kept.result_text());
    EXPECT_TRUE(fresh.result_text() == Expected());
    EXPECT_EQ(fresh.signature(), models::md5_hex(fresh.result_text()));
    EXPECT_EQ(services::crud::KeptAnswers().sent_kept, after.sent_kept) << "the read after the write is fresh";
    const auto fresh_again = Get(Path());
    EXPECT_TRUE(fresh_again.result_text() == fresh.result_text());
    EXPECT_EQ(services::crud::KeptAnswers().sent_kept, after.sent_kept + 1);

    // Stale, it goes without another request for it.
    held.run();
    services::crud::SetKeptAnswerLife(std::chrono::milliseconds(1));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (services::crud::KeptAnswers().bytes > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(services::crud::KeptAnswers().bytes, 0u);
    EXPECT_EQ(services::crud::KeptAnswers().answers, 0u);
}

// Clients asking at once while another writes: every answer is whole and
// signed, and none is older than the last write done before it was asked
// for (a kept answer never outlives a write).
TEST_F(InvoiceListTest, ClientsAskingAtOnceNeverGetAnAnswerOlderThanTheLastWrite) {
    Seed(120);
    const std::string first = std::to_string(Listed(true));
    std::atomic<int> written{0}, stale{0}, wrong{0}, answers{0};
    std::atomic<bool> done{false};
    db::Database& database = this->database();  // the handle is found from the test's thread only
    std::thread writer([&] {
        for (int i = 1; i <= 20; ++i) {
            auto w = database.write([&](db::Conn& c) {
                return db::exec(c, "UPDATE invoices SET reference_no = 'W-" + std::to_string(i) + "' WHERE id = " + first);
            });
            if (!w) ++wrong;
            written = i;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        done = true;
    });
    std::vector<std::thread> clients;
    for (int t = 0; t < 8; ++t)
        clients.emplace_back([&] {
            do {
                const int before = written;
                auto a = Get(Path());
                if (a.api_status() != 0 || a.signature() != models::md5_hex(a.result_text())) {
                    ++wrong;
                    continue;
                }
                const std::string ref = a.result()[0]["reference_no"].get<std::string>();
                if ((ref.starts_with("W-") ? std::stoi(ref.substr(2)) : 0) < before) ++stale;
                ++answers;
            } while (!done);
        });
    writer.join();
    for (auto& c : clients) c.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(stale.load(), 0);
    EXPECT_GE(answers.load(), 8);
    EXPECT_TRUE(Get(Path()).result_text() == Expected());
}

// A request sent on a connection of its own whose answer is read only when
// asked for; through a narrow window when `narrow`: the server cannot send
// far ahead then.
class HeldRequest {
  public:
    HeldRequest(int port, const std::string& path, const std::string& token, bool narrow) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        if (narrow) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n";
        EXPECT_EQ(::send(fd_, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    }
    ~HeldRequest() { ::close(fd_); }
    HeldRequest(const HeldRequest&) = delete;
    HeldRequest& operator=(const HeldRequest&) = delete;

    // The answer's result text and signature, once the server has closed the
    // connection; "(broken)" when the chunked body did not end whole.
    struct Signed {
        std::string result, signature;
    };
    Signed Read() {
        std::string raw;
        char buf[65536];
        for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<size_t>(n));
        std::string body;
        size_t at = raw.find("\r\n\r\n");
        for (at = at == std::string::npos ? raw.size() : at + 4; at < raw.size();) {
            const size_t line = raw.find("\r\n", at);
            if (line == std::string::npos) break;
            const size_t size = std::stoul(raw.substr(at, line - at), nullptr, 16);
            if (size == 0) return Split(body);
            body.append(raw, line + 2, size);
            at = line + 2 + size + 2;
        }
        return {"(broken)", "(broken)"};
    }

  private:
    static Signed Split(const std::string& body) {
        const size_t b = body.find(",\"result\":"), e = body.rfind(",\"total_pages\":");
        const size_t s = body.rfind("\"signature\":\"");
        if (b == std::string::npos || e == std::string::npos || s == std::string::npos || e < b)
            return {"(no result)", ""};
        return {body.substr(b + 10, e - b - 10), body.substr(s + 13, 32)};
    }
    int fd_ = -1;
};

// How long a request waits for an answer being kept, for one scope.
class KeptWait {
  public:
    explicit KeptWait(std::chrono::milliseconds wait) : before_(services::crud::SetKeptAnswerWait(wait)) {}
    ~KeptWait() { services::crud::SetKeptAnswerWait(before_); }
    KeptWait(const KeptWait&) = delete;
    KeptWait& operator=(const KeptWait&) = delete;

  private:
    std::chrono::milliseconds before_;
};

// Until the kept answers' counts hold; false when they never do.
bool UntilKept(const std::function<bool(const services::crud::KeptAnswersNow&)>& holds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!holds(services::crud::KeptAnswers()))
        if (std::chrono::steady_clock::now() > limit)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

// Pages open on a list all ask for it again after a change. Those asking
// while the same answer is being read, written and signed wait for it and
// are sent it; when it is not done within their wait (its client reads too
// slowly), they make their own rather than stall. Each step waits for the
// counts it needs: the keeper's client reads only once the others wait for
// it, or have given up on it.
TEST_F(InvoiceListTest, ClientsAskingWhileTheSameAnswerIsBeingMadeAreSentItOrMakeTheirOwn) {
    Seed(800);  // an answer of megabytes, more than the sockets between hold
    const int64_t listed = Listed(true);
    auto ask = [&](bool narrow) {
        return std::make_unique<HeldRequest>(api().port(), Path(), admin_token_, narrow);
    };
    // Held, so that however long each step takes on a busy machine, the
    // keeper asks again within the ten seconds that make its answer kept,
    // and the others ask within the answer's life.
    KeptLife life(std::chrono::minutes(1));
    KeptClockHeld held;
    ask(false)->Read();  // asked before: the next answer is kept
    for (bool in_time : {true, false}) {
        SCOPED_TRACE(in_time ? "done within the wait" : "not done within the wait");
        KeptWait wait(in_time ? std::chrono::milliseconds(std::chrono::minutes(1))
                              : std::chrono::milliseconds(0));
        Sql("UPDATE invoices SET reference_no = '" + std::string(in_time ? "T" : "S") +
            "' WHERE id = " + std::to_string(listed));
        const std::string expected = Expected();
        const auto before = services::crud::KeptAnswers();
        auto keeper = ask(true);
        ASSERT_TRUE(UntilKept([](const auto& now) { return now.being_kept > 0; }));
        std::vector<std::unique_ptr<HeldRequest>> others;
        for (int i = 0; i < 3; ++i) others.push_back(ask(false));
        ASSERT_TRUE(UntilKept([&](const auto& now) {
            return in_time ? now.waiting == 3 : now.waited_in_vain - before.waited_in_vain == 3;
        }));
        const auto kept = keeper->Read();
        EXPECT_TRUE(kept.result == expected) << kept.result.substr(0, 100);
        EXPECT_EQ(kept.signature, models::md5_hex(expected));
        for (auto& other : others) {
            const auto a = other->Read();
            EXPECT_TRUE(a.result == expected) << a.result.substr(0, 100);
            EXPECT_EQ(a.signature, models::md5_hex(expected));
        }
        const auto after = services::crud::KeptAnswers();
        EXPECT_EQ(after.waited - before.waited, in_time ? 3u : 0u);
        EXPECT_EQ(after.waited_in_vain - before.waited_in_vain, in_time ? 0u : 3u);
        EXPECT_EQ(after.sent_kept, before.sent_kept);
    }
}

// A kept answer's life counts from when it is whole and signed, not from
// when its read began: one that took longer than its life to make (a busy
// machine, a slow client) still serves the next request, and goes once its
// life has passed. The clock of lives is moved ahead by the test.
TEST_F(InvoiceListTest, AKeptAnswerLivesItsLifeFromWhenItIsComplete) {
    Seed(800);
    KeptLife life(std::chrono::minutes(1));
    KeptClockHeld held;  // moved by the test alone
    HeldRequest(api().port(), Path(), admin_token_, false).Read();  // asked before: the next answer is kept
    const auto before = services::crud::KeptAnswers();
    HeldRequest keeper(api().port(), Path(), admin_token_, true);
    ASSERT_TRUE(UntilKept([](const auto& now) { return now.being_kept > 0; }));
    services::crud::MoveKeptAnswerClock(std::chrono::minutes(2));  // its read takes two minutes
    const auto kept = keeper.Read();
    ASSERT_EQ(services::crud::KeptAnswers().answers, 1u);

    const auto again = Get(Path());
    EXPECT_TRUE(again.result_text() == kept.result);
    EXPECT_EQ(again.signature(), kept.signature);
    EXPECT_EQ(services::crud::KeptAnswers().sent_kept, before.sent_kept + 1)
        << "served, though its read began 2 min ago";

    services::crud::MoveKeptAnswerClock(std::chrono::seconds(61));
    const auto later = Get(Path());
    EXPECT_TRUE(later.result_text() == Expected());
    EXPECT_EQ(services::crud::KeptAnswers().sent_kept, before.sent_kept + 1)
        << "a minute after it was complete";
}

TEST_F(InvoiceListTest, AValueJsonCannotExpressFailsTheAnswerAndNeverEndsItAsWhole) {
    Seed(120);
    const std::string short_query =
        "/invoices?q=D-03&date_start=" + Day("01-01") + "&date_end=" + Day("12-31");
    struct Case {
        const char* name;
        int64_t invoice;
        std::string path;
        bool breaks_off;
    };
    const Case cases[] = {
        {"short list", SqlInt("SELECT id FROM invoices WHERE number = 'D-03-04'"), short_query, false},
        {"long list, nothing sent yet", Listed(true), Path(), false},
        {"long list, pieces sent already", Listed(false), Path(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::to_string(c.invoice);
        Sql("UPDATE invoices SET late_fee = 9e999 WHERE id = " + id);
        auto a = Get(c.path);
        if (c.breaks_off) {
            EXPECT_NE(a.transport_error, "");
            EXPECT_EQ(a.status, 0);
        } else {
            EXPECT_EQ(a.status, 200) << a.transport_error;
            EXPECT_EQ(a.api_status(), 1) << a.body.substr(0, 300);
            EXPECT_EQ(a.error_reason(), "json: unsupported value: +Inf");
            EXPECT_EQ(a.signature(), "");
        }
        Sql("UPDATE invoices SET late_fee = 0 WHERE id = " + id);
        EXPECT_EQ(Get(c.path).api_status(), 0);
    }
}

}  // namespace
}  // namespace tolva::test
