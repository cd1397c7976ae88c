// Payment methods, bank accounts, cash registers and settlement accounts:
// their rules, notifications and deletes, and the currencies they hold.
#include "api/services/provisioning/base.h"
#include "tests/purchases/means_fixture.h"

namespace tolva::test {
namespace means_tests {

using nlohmann::json;

class PaymentMethodsTest : public MeansTest {};

// The cases are posted one after another to the same company, so the accepted ones add up for the
// count at the end.
TEST_F(PaymentMethodsTest, RulesInTheirOrder) {
    struct Case {
        json body;
        std::string error;  // "" = stored
    };
    // The first case breaks both rules and gets the description's message, which shows that this
    // rule runs first. For is_cash, 0 and 1 are the accepted values, with 2 and -1 tried on either
    // side of them.
    const Case cases[] = {
        {{{"description", ""}, {"is_cash", 7}}, "Purchase method description is mandatory"},
        {{{"description", "Card"}, {"is_cash", 2}}, "IsCash parameter is invalid"},
        {{{"description", "Card"}, {"is_cash", -1}}, "IsCash parameter is invalid"},
        {{{"description", "Card"}, {"is_cash", 0}}, ""},
        {{{"description", "Till"}, {"is_cash", 1}}, ""},
        {{{"description", 5}}, "(the decoder's text)"},
    };
    for (const auto& c : cases) {
        auto a = Post("/paymentmethods", c.body);
        if (c.error.empty()) {
            EXPECT_EQ(a.api_status(), 0) << c.body << a.body;
            EXPECT_EQ(a.result()["UUID"].get<std::string>().size(), 27u);
        } else if (c.body["description"].is_string()) {
            // A description that is a string reaches the rules, so their exact message is
            // expected; a number fails earlier, while the body is decoded.
            EXPECT_EQ(a.error_reason(), c.error) << c.body;
        } else {
            EXPECT_EQ(a.api_status(), 1) << c.body;  // the decoder's own words
        }
    }
    // The same rules on update; an unknown id answers its text.
    EXPECT_EQ(Put("/paymentmethods/1", {{"description", "Cash"}, {"is_cash", 3}}).error_reason(),
              "IsCash parameter is invalid");
    EXPECT_EQ(Get("/paymentmethods/999").error_reason(), "Payment method not found");
    // A delete of an unknown id has a different text from a read of one.
    EXPECT_EQ(Del("/paymentmethods/999").error_reason(), "record not found");
    // The two default methods plus the two accepted cases, Card and Till, make 4.
    EXPECT_EQ(Get("/paymentmethods").result().size(), 4u);
}

// The test follows one notification through its life. It appears when the last method is deleted,
// survives an update and is withdrawn by a create, so the steps build on each other and cannot be
// reordered.
TEST_F(PaymentMethodsTest, MissingPaymentsFollowsCreatesAndDeletes) {
    // Two default methods exist, with ids 1 and 2. Taking the second leaves one, so nothing is
    // reported yet.
    ASSERT_EQ(Del("/paymentmethods/2").api_status(), 0);
    EXPECT_FALSE(Notification("missing_payments"));
    // A bank account names the last method; deleting it is not refused.
    auto bank = Post("/bankaccounts",
                     {{"name", "BDO"}, {"account_id", 38}, {"paymentmethod_id", 1}, {"currency_id", 1}});
    ASSERT_EQ(bank.api_status(), 0) << bank.body;
    auto d = Del("/paymentmethods/1");
    ASSERT_EQ(d.api_status(), 0) << d.body;
    EXPECT_EQ(d.result(), "");
    EXPECT_EQ(SqlInt("SELECT count(*) FROM payment_methods"), 0);  // never synchronised: gone
    // The bank account keeps the id of the method that is gone; the delete does not clear it.
    EXPECT_EQ(SqlInt("SELECT paymentmethod_id FROM bank_accounts"), 1);
    auto n = Notification("missing_payments");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->Type, "ERROR");
    EXPECT_EQ(n->Service, "payments");
    EXPECT_EQ(n->Caption, "Missing payment methods");
    EXPECT_EQ(n->Message, "There is no payment methods available");
    EXPECT_TRUE(n->Data.text.empty());  // null

    // A method that arrives without the check leaves the notification to an
    // update; a create withdraws it.
    Sql("INSERT INTO payment_methods (description, is_cash) VALUES ('Cash', 1)");
    // The row was inserted past the API, so its id has to be read back.
    int64_t id = SqlInt("SELECT max(id) FROM payment_methods");
    ASSERT_EQ(Put("/paymentmethods/" + std::to_string(id), {{"description", "Cash box"}, {"is_cash", 1}})
                  .api_status(),
              0);
    // A method exists again at this point, but an update does not look at the count, so the old
    // message is still there.
    EXPECT_TRUE(Notification("missing_payments"));
    // This body has no is_cash and is accepted, so the field may be left out.
    ASSERT_EQ(Post("/paymentmethods", {{"description", "Card"}}).api_status(), 0);
    EXPECT_FALSE(Notification("missing_payments"));

    // A synchronised method stays as a soft-deleted row that no read answers.
    Sql("UPDATE payment_methods SET server_id = 9 WHERE id = " + std::to_string(id));
    ASSERT_EQ(Del("/paymentmethods/" + std::to_string(id)).api_status(), 0);
    // The two default methods were removed as rows earlier, so the one marked row is the
    // synchronised one.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM payment_methods WHERE deleted IS NOT NULL"), 1);
    EXPECT_EQ(Get("/paymentmethods/" + std::to_string(id)).error_reason(), "Payment method not found");
    // Card is the one method left to list.
    EXPECT_EQ(Get("/paymentmethods").result().size(), 1u);
}

class MeansOfPaymentTest : public MeansTest {};

// The three kinds of account share their rules, so one table of paths and texts drives the same
// steps for each. The order inside the loop matters: the record made with a negative currency is
// the one later updated, read and deleted.
TEST_F(MeansOfPaymentTest, RulesOfEveryMember) {
    struct Member {
        std::string path, no_name, not_found;
    };
    const Member members[] = {
        {"/bankaccounts", "Bank account name is mandatory", "Bank account not found"},
        {"/cashregisters", "Cash register name is mandatory", "Cash register not found"},
        {"/settlements", "Settlement name is mandatory", "Settlement account not found"},
    };
    // A body that passes each rule. The ids point at default data: account 38 has the code 1110,
    // method 2 is "Bank Payment" and currency 1 is PHP.
    const json good = {{"name", "Main"}, {"account_id", 38}, {"paymentmethod_id", 2}, {"currency_id", 1}};
    // Copies the good body and changes one field, so a case breaks one rule and its message can be
    // tied to that field.
    auto with = [&](const char* key, json value) {
        json b = good;
        b[key] = std::move(value);
        return b;
    };
    for (const auto& m : members) {
        SCOPED_TRACE(m.path);
        struct Case {
            json body;
            std::string error;
        };
        // An id of 0 counts as not given, and 9999 as given but unknown, which leads to two
        // different messages. The empty object lacks all four fields and is answered with the
        // name's message, so the name is checked first.
        const Case cases[] = {
            {json::object(), m.no_name},  // only the first failure answers
            {with("account_id", 0), "Account is mandatory"},
            {with("paymentmethod_id", 0), "Payment method is mandatory"},
            {with("currency_id", 0), "Currency is mandatory"},
            {with("account_id", 9999), "Account does not exist"},
            {with("paymentmethod_id", 9999), "Payment method does not exist"},
            {with("currency_id", 9999), "Currency does not exist"},
        };
        for (const auto& c : cases) EXPECT_EQ(Post(m.path, c.body).error_reason(), c.error) << c.body;
        // An id below 0 is not looked up.
        auto neg = Post(m.path, with("currency_id", -4));
        // With a currency of -4 the record is stored: it is not 0, so the mandatory rule passes,
        // and the lookup is skipped below 0.
        ASSERT_EQ(neg.api_status(), 0) << neg.body;
        int64_t id = neg.result()["id"];
        const std::string one = m.path + "/" + std::to_string(id);
        EXPECT_EQ(Put(one, with("account_id", 9999)).error_reason(), "Account does not exist");
        // This also replaces the currency -4 by 1; without it the joined currency below could not
        // answer PHP.
        ASSERT_EQ(Put(one, good).api_status(), 0);

        // The list joins account and currency, the single record the payment
        // method too.
        auto list = Get(m.path);
        ASSERT_EQ(list.api_status(), 0) << list.body;
        const json* row = nullptr;
        for (const auto& r : list.result())
            if (r["id"] == id) row = &r;
        ASSERT_NE(row, nullptr);
        EXPECT_EQ((*row)["account"]["code"], "1110");
        EXPECT_EQ((*row)["currency"]["code"], "PHP");
        // In the list the payment method is present but blank, with id 0 and an empty description,
        // although the record names method 2.
        EXPECT_EQ((*row)["paymentmethod"]["id"], 0);
        EXPECT_EQ((*row)["paymentmethod"]["description"], "");
        auto got = Get(one);
        EXPECT_EQ(got.result()["paymentmethod"]["description"], "Bank Payment");
        EXPECT_EQ(got.result()["account"]["code"], "1110");
        EXPECT_EQ(Get(m.path + "/9999").error_reason(), m.not_found);
        EXPECT_EQ(Del(m.path + "/9999").error_reason(), "record not found");

        // Synchronised: kept as a soft-deleted row.
        Sql("UPDATE " +
            std::string(m.path == "/bankaccounts"    ? "bank_accounts"
                        : m.path == "/cashregisters" ? "cash_registers"
                                                     : "settlements") +
            " SET server_id = 3 WHERE id = " + std::to_string(id));
        ASSERT_EQ(Del(one).api_status(), 0);
        // The row still exists with its deletion mark, yet a read answers as for an unknown id.
        EXPECT_EQ(Get(one).error_reason(), m.not_found);
    }
    // The IBAN is free text.
    auto iban = Post("/bankaccounts", with("iban", "not an iban at all"));
    ASSERT_EQ(iban.api_status(), 0) << iban.body;
    EXPECT_EQ(iban.result()["iban"], "not an iban at all");
}

// Creates and deletes decide between SUCCESS and ERROR by whether a record of the kind is left.
// Both outcomes use the same notification id, so the later one takes the place of the earlier.
TEST_F(MeansOfPaymentTest, WizardNotificationsOfBankAccountsAndCashRegisters) {
    const json body = {{"name", "Main"}, {"account_id", 38}, {"paymentmethod_id", 2}, {"currency_id", 1}};
    auto bank = Post("/bankaccounts", body);
    ASSERT_EQ(bank.api_status(), 0) << bank.body;
    auto n = Notification("wizard_bankaccount");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->Type, "SUCCESS");
    EXPECT_EQ(n->Service, "bankaccounts");
    EXPECT_EQ(n->Caption, "Bank Account");
    EXPECT_EQ(n->Message, "Bank account is good");
    // Data holds JSON text, so the quotation marks are part of the value.
    EXPECT_EQ(n->Data.text, "\"wizard\"");

    // An update runs no check.
    helpers::EmptyNotificationMessages();
    const std::string one = "/bankaccounts/" + std::to_string(bank.result()["id"].get<int64_t>());
    ASSERT_EQ(Put(one, body).api_status(), 0);
    // The list was emptied before the update, so a check run by the update would have put the
    // message back.
    EXPECT_FALSE(Notification("wizard_bankaccount"));

    ASSERT_EQ(Del(one).api_status(), 0);
    // That was the company's single bank account, so the delete turns the message to ERROR.
    n = Notification("wizard_bankaccount");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->Type, "ERROR");
    EXPECT_EQ(n->Message, "No bank account");

    // The default register "POS" is the only one.
    ASSERT_EQ(Del("/cashregisters/1").api_status(), 0);
    n = Notification("wizard_cashregister");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->Type, "ERROR");
    EXPECT_EQ(n->Service, "cashregisters");
    EXPECT_EQ(n->Caption, "Cash Register");
    EXPECT_EQ(n->Message, "No cash register");
    EXPECT_EQ(n->Data.text, "\"wizard\"");
    // The first register after the default one was deleted, which is what brings the message back
    // to SUCCESS.
    ASSERT_EQ(Post("/cashregisters", body).api_status(), 0);
    EXPECT_EQ(Notification("wizard_cashregister")->Type, "SUCCESS");
    EXPECT_EQ(Notification("wizard_cashregister")->Message, "Cash register is good");

    // Settlement accounts raise nothing.
    helpers::EmptyNotificationMessages();
    auto s = Post("/settlements", body);
    ASSERT_EQ(s.api_status(), 0);
    ASSERT_EQ(Del("/settlements/" + std::to_string(s.result()["id"].get<int64_t>())).api_status(), 0);
    // The list was emptied just before the settlement's create and delete, so an empty list here
    // covers both.
    EXPECT_TRUE(helpers::NotificationsSnapshot().empty());
}

TEST_F(MeansOfPaymentTest, TheSetupChecksSeeMethodsRegistersAndBankAccounts) {
    // The fixture emptied the list after storing the default data, so the messages read next come
    // from this call.
    services::CheckStatuses(database());
    EXPECT_FALSE(Notification("missing_payments"));
    EXPECT_EQ(Notification("wizard_cashregister")->Type, "SUCCESS");
    // The default data has a cash register but no bank account.
    EXPECT_EQ(Notification("wizard_bankaccount")->Type, "ERROR");
    // Only live rows count.
    Sql("UPDATE payment_methods SET deleted = '2024-01-01T00:00:00Z'");
    Sql("UPDATE cash_registers SET deleted = '2024-01-01T00:00:00Z'");
    // Inserted by SQL, because the create route would raise the bank account's message itself and
    // hide what the check does.
    Sql("INSERT INTO bank_accounts (name, account_id, paymentmethod_id, currency_id) VALUES ('B', 38, 1, 1)");
    // The second run replaces the results of the first: the register goes from SUCCESS to ERROR
    // and the bank account the other way.
    services::CheckStatuses(database());
    EXPECT_EQ(Notification("missing_payments")->Type, "ERROR");
    EXPECT_EQ(Notification("wizard_cashregister")->Type, "ERROR");
    EXPECT_EQ(Notification("wizard_bankaccount")->Type, "SUCCESS");
}

// A delete is refused while a bank account or a cash register names the currency, and the message
// says which kind of record holds it.
TEST_F(MeansOfPaymentTest, ACurrencyInUseStaysAndAnUnusedOneGoes) {
    auto euro = Post("/currencies", {{"name", "Euro"}, {"code", "EUR"}, {"rate", 60}});
    ASSERT_EQ(euro.api_status(), 0) << euro.body;
    const std::string eur = "/currencies/" + std::to_string(euro.result()["id"].get<int64_t>());
    auto bank = Post("/bankaccounts", {{"name", "Euro account"},
                                       {"account_id", 38},
                                       {"paymentmethod_id", 2},
                                       {"currency_id", euro.result()["id"]}});
    ASSERT_EQ(bank.api_status(), 0) << bank.body;
    // The bank account just created is the one record that names the euro.
    EXPECT_EQ(Del(eur).error_reason(), "Currency is used in bankaccounts");
    // The default register holds the peso.
    EXPECT_EQ(Del("/currencies/1").error_reason(), "Currency is used in cashregisters");
    // Once its bank account is gone, the euro goes.
    ASSERT_EQ(Del("/bankaccounts/" + std::to_string(bank.result()["id"].get<int64_t>())).api_status(), 0);
    auto d = Del(eur);
    ASSERT_EQ(d.api_status(), 0) << d.body;
    EXPECT_EQ(d.result(), "");
    // No filter on the deletion mark: the euro, which was not synchronised, has left the table and
    // the peso remains.
    EXPECT_EQ(SqlInt("SELECT count(*) FROM currencies"), 1);
}

}  // namespace means_tests
}  // namespace tolva::test
