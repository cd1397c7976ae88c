// A sequence's next number on two machines of one company whose
// administrator (one user) numbers invoices from one sequence on both. What
// the documents make of the counter is derived on each machine and never
// sent: a counter held stale on one machine never moves the other's back, and
// a machine never gives a number its confirmed invoices already carry. Two
// machines confirming before either runs can still give one number twice (a
// known limit: each machine's user should have a sequence of its own). A
// user's edit of the sequence still travels.
#include <string>

#include "tests/support/sync_fixture.h"

namespace tolva::test {
namespace {

using nlohmann::json;

class SyncDerivedNumbersE2E : public SyncTest {
  protected:
    void SetUp() override {
        SyncTest::SetUp();
        if (HasFatalFailure()) return;
        OpenNumberSequence();
        const int64_t revenue = SqlInt(A(), "SELECT id FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1");
        const int64_t expense = SqlInt(A(), "SELECT id FROM accounts WHERE type = 'ISE' ORDER BY id LIMIT 1");
        Create(A(), "/customers", {{"name", "Buyer"}});
        Create(A(), "/items",
               {{"name", "Widget"},
                {"type", "P"},
                {"sales_account_id", revenue},
                {"purchase_account_id", expense}});
        Settle();
    }

    // A draft invoice confirmed on the machine: the number it took.
    std::string Confirm(Machine& m) {
        const std::string today = Today();
        const int64_t customer = SqlInt(m, "SELECT id FROM contacts WHERE name = 'Buyer'");
        const int64_t item = SqlInt(m, "SELECT id FROM items WHERE name = 'Widget'");
        const int64_t revenue = SqlInt(m, "SELECT id FROM accounts WHERE type = 'ISR' ORDER BY id LIMIT 1");
        const int64_t tax = SqlInt(m, "SELECT id FROM taxes ORDER BY id LIMIT 1");
        const int64_t id = Create(m, "/invoices",
                                  {{"number", "draft"},
                                   {"customer_id", customer},
                                   {"date", today},
                                   {"duedate", today},
                                   {"rows", json::array({{{"description", "Widget"},
                                                          {"price", 10},
                                                          {"quantity", 1},
                                                          {"tax_id", tax},
                                                          {"account_id", revenue},
                                                          {"item_id", item}}})}});
        auto opened = m.Put("/invoices/open/" + std::to_string(id), json::object());
        EXPECT_EQ(opened.api_status(), 0) << m.name << ": " << opened.body;
        return m.Get("/invoices/" + std::to_string(id)).result().value("number", "");
    }
    // The highest number the machine's confirmed invoices carry.
    int64_t Highest(Machine& m) {
        return SqlInt(m,
                      "SELECT coalesce(max(CAST(number AS INTEGER)), 0) FROM invoices "
                      "WHERE status <> 'D' AND deleted IS NULL");
    }
    int64_t Counter(Machine& m) {
        return SqlInt(m,
                      "SELECT current_number FROM number_sequences WHERE id = "
                      "(SELECT invoice_sequence_id FROM users WHERE username = 'admin')");
    }
    // Sequences waiting to go up.
    int64_t PendingSequences(Machine& m) {
        return SqlInt(m, "SELECT count(*) FROM number_sequences WHERE revision > acked_revision");
    }
    std::string SequencePath(Machine& m) {
        return "/numbersequence/" +
               std::to_string(SqlInt(m, "SELECT invoice_sequence_id FROM users WHERE username = 'admin'"));
    }
};

TEST_F(SyncDerivedNumbersE2E, AStaleCounterNeverGivesANumberTheMachineAlreadyHolds) {
    ASSERT_EQ(PendingSequences(A()), 0);
    // B numbers 1 and 2 and runs; its counter's advance is no edit.
    EXPECT_EQ(Confirm(B()), "1");
    EXPECT_EQ(Confirm(B()), "2");
    EXPECT_EQ(PendingSequences(B()), 0);
    ASSERT_TRUE(Run(B()));
    // A, not run since, numbers from the same user's sequence: 1 again (the
    // known case), then runs: its counter of 2 does not go up.
    EXPECT_EQ(Confirm(A()), "1");
    EXPECT_EQ(PendingSequences(A()), 0);
    ASSERT_TRUE(Run(A()));
    EXPECT_EQ(Counter(A()), 3) << "B's numbers raised A's counter";
    Settle();
    if (HasFatalFailure()) return;
    EXPECT_EQ(Counter(B()), 3) << "A's stale counter moved B's back";
    EXPECT_EQ(Counter(A()), 3);
    EXPECT_EQ(Differences(), "");

    // Every later step, in whatever order the machines confirm and run: a
    // number above every number the confirming machine holds.
    enum class Do { Confirm, Run, Settle };
    struct Step {
        Do what;
        Machine* m;
    };
    const Step steps[] = {
        {Do::Confirm, &B()}, {Do::Confirm, &A()}, {Do::Run, &A()},     {Do::Confirm, &A()},
        {Do::Run, &B()},     {Do::Confirm, &B()}, {Do::Confirm, &B()}, {Do::Run, &B()},
        {Do::Confirm, &A()}, {Do::Settle, &A()},  {Do::Confirm, &A()}, {Do::Confirm, &B()},
        {Do::Run, &A()},     {Do::Run, &B()},     {Do::Confirm, &A()}, {Do::Confirm, &B()},
    };
    int step = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE("step " + std::to_string(++step) + " on " + s.m->name);
        switch (s.what) {
            case Do::Confirm: {
                const int64_t held = Highest(*s.m);
                const std::string number = Confirm(*s.m);
                EXPECT_GT(std::stoll(number.empty() ? "0" : number), held);
                EXPECT_EQ(PendingSequences(*s.m), 0);
                break;
            }
            case Do::Run:
                ASSERT_TRUE(Run(*s.m));
                break;
            case Do::Settle:
                Settle();
                if (HasFatalFailure()) return;
                break;
        }
    }
    Settle();
    if (HasFatalFailure()) return;
    EXPECT_EQ(Differences(), "");
    EXPECT_EQ(Counter(A()), Highest(A()) + 1);
    EXPECT_EQ(Counter(B()), Highest(B()) + 1);
}

TEST_F(SyncDerivedNumbersE2E, ANumberTakenBackBeforeItWentUpIsNotGivenAgainElsewhere) {
    EXPECT_EQ(Confirm(B()), "1");
    EXPECT_EQ(Confirm(B()), "2");
    // Invoice 2 goes back to a draft and is deleted before B runs: no
    // document here shows number 2 any more, so the counter goes up itself.
    const std::string second = std::to_string(SqlInt(B(), "SELECT id FROM invoices WHERE number = '2'"));
    ASSERT_EQ(B().Put("/invoices/unconfirm/" + second, json::object()).api_status(), 0);
    EXPECT_EQ(PendingSequences(B()), 1);
    ASSERT_EQ(B().Del("/invoices/" + second).api_status(), 0);
    ASSERT_TRUE(Run(B()));
    ASSERT_TRUE(Run(A()));
    EXPECT_EQ(Counter(A()), 3);
    EXPECT_EQ(Confirm(A()), "3");
    Settle();
    if (HasFatalFailure()) return;
    EXPECT_EQ(Differences(), "");
    EXPECT_EQ(Confirm(B()), "4");
}

TEST_F(SyncDerivedNumbersE2E, TheUsersEditOfTheSequenceTravelsAndCountsAboveTheNumbersUsed) {
    for (const char* expected : {"1", "2", "3"}) EXPECT_EQ(Confirm(A()), expected);
    auto sequence = A().Get(SequencePath(A())).result();
    ASSERT_TRUE(sequence.is_object());
    auto edit = [&](json change) {
        json body = sequence;
        body["prefix"] = "";
        body.update(change);
        auto put = A().Put(SequencePath(A()), body);
        EXPECT_EQ(put.api_status(), 0) << put.body;
        return put.result().value("current_number", int64_t{0});
    };
    struct Case {
        const char* what;
        json change;
        int64_t counter;          // the counter the edit leaves
        const char *on_b, *on_a;  // what B, then A, number next
    };
    const Case cases[] = {
        {"a new start above the numbers used", {{"current_number", 50}}, 50, "50", "51"},
        {"a start below the numbers used", {{"current_number", 2}}, 52, "52", "53"},
        // Numbers of another prefix are not this sequence's: its counter
        // starts where the user set it.
        {"a new prefix", {{"prefix", "N-"}, {"current_number", 1}}, 1, "N-1", "N-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(edit(c.change), c.counter);
        NextSecond();
        ASSERT_TRUE(Run(A()));
        ASSERT_TRUE(Run(B()));
        EXPECT_EQ(Counter(B()), c.counter) << "the edit reached B";
        EXPECT_EQ(Confirm(B()), c.on_b);
        Settle();
        if (HasFatalFailure()) return;
        EXPECT_EQ(Confirm(A()), c.on_a);
        Settle();
        if (HasFatalFailure()) return;
        EXPECT_EQ(Differences(), "");
    }
}

}  // namespace
}  // namespace tolva::test
