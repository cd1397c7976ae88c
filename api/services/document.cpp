#include "api/services/document.h"

#include "api/models/token.h"
#include "api/services/auth/users.h"
#include "api/services/core/number_sequence.h"

namespace tolva::services::document {

namespace {

db::Result<Users> userOf(db::Conn& c, int64_t user_id) {
    Users user;
    user.ID = user_id;
    TRY(GetByID(c, user));
    return user;
}

int64_t sequenceOf(const Users& user, Sequence sequence) {
    switch (sequence) {
        case Sequence::Invoice:
            return user.InvoiceSequenceID;
        case Sequence::Receipt:
            return user.ReceiptSequenceID;
        case Sequence::ExpenseReport:
            return user.ExpenseReportSequenseID;
        case Sequence::Waybill:
            return user.WaybillSequenceID;
    }
    return 0;
}

}  // namespace

bool ConfirmsOnSave(const api::Request& req) {
    return req.query_value("confirm") == "1";
}

std::string UserName(const api::Request& req) {
    return models::GetUserFromContext(req);
}

db::Result<int64_t> CallerID(const api::Request& req) {
    auto token = TRY(models::GetToken(req));
    return static_cast<int64_t>(token.UserID);
}

db::Status CheckSequence(db::Conn& c, int64_t user_id, Sequence sequence, std::string_view date) {
    const Users user = TRY(userOf(c, user_id));
    auto seq = GetNumberBySequenceID(c, sequenceOf(user, sequence), date);
    if (!seq) return crud::Fail("Number sequence is not set");
    if (!seq->IsValid) return crud::Fail("Number sequence is not valid");
    return {};
}

db::Result<std::string> TakeNumber(db::Conn& c, int64_t user_id, Sequence sequence, std::string_view date,
                                   std::string_view not_set) {
    const Users user = TRY(userOf(c, user_id));
    auto taken = services::TakeNumber(c, sequenceOf(user, sequence), date);
    if (!taken) {
        if (taken.error().kind == NumberFailure::NotSet && !not_set.empty()) return crud::Fail(not_set);
        return std::unexpected(std::move(taken.error().error));
    }
    return std::move(taken->Number);
}

}  // namespace tolva::services::document
