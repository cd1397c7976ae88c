// Journal entry templates: routes under /journalentrytpl. No rights check of
// their own (the role middleware only).
#include "api/helpers/clock.h"
#include "api/services/crud.h"
#include "api/services/ledger/accounts.h"
#include "api/services/ledger/journal_entry_tpl_record.h"

namespace tolva::services {
namespace {

struct TemplateResource {
    using Record = JournalEntryTpl;
    static constexpr std::string_view path = "/journalentrytpl";
    static constexpr std::string_view not_found = "Journal entry template not found";
    static constexpr auto rows = &JournalEntryTpl::Accounts;
    static constexpr auto row_parent = &JournalEntryTplAccount::JournalEntryTplID;
    static constexpr bool idempotent_delete = true;

    static void prepare(crud::Call& call, JournalEntryTpl& t) {
        t.Edited = helpers::UnixNow();
        if (call.action == crud::Action::Create) t.Added = t.Edited;
    }

    // Debits and credits need not balance and negative amounts pass; every
    // row names one existing leaf account and one side.
    static db::Status validate(crud::Call& call, JournalEntryTpl& t) {
        if (t.Name.empty()) return crud::Fail("Template name is mandatory");
        if (t.Accounts.size() < 2) return crud::Fail("Template must have minimum two accounts included");
        for (const auto& row : t.Accounts) {
            if (row.AccountID == 0) return crud::Fail("AccountID is mandatory");
            auto account = TRY(db::find<Accounts>(call.c, row.AccountID));
            if (!account) return crud::Fail("Unknown account ID #" + std::to_string(row.AccountID));
            if (row.Debit > 0 && row.Credit > 0) return crud::Fail("Account must have only debit or credit");
            if (row.Debit == 0 && row.Credit == 0)
                return crud::Fail("Account must have at least debit or credit");
            if (TRY(IsSubAccountsExist(call.c, row.AccountID)))
                return crud::Fail("Only child accounts are allowed to use");
        }
        return {};
    }
};

}  // namespace

void JournalEntryTpl::Handler(api::Router& r) {
    crud::Routes<TemplateResource>(r);
}

}  // namespace tolva::services
