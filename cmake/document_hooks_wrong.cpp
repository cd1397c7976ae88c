// Document descriptions that the document template must refuse, each with its
// own message, beside one that it accepts with every hook in its form.
// Compiled at configure time by cmake/CrudHooksCheck.cmake, which expects
// exactly the refusals listed there and no other error.
#include <cstdint>
#include <string>
#include <vector>

#include "api/services/document.h"

namespace document_check {
struct Line {
    int64_t ID = 0;
    int64_t SlipID = 0;
};
struct Slip {
    int64_t ID = 0;
    std::string Number, Date, Status, Username, Label;
    std::vector<Line> Lines;
};
}  // namespace document_check

template <>
struct tolva::db::Table<document_check::Line> {
    using L = document_check::Line;
    static constexpr std::string_view name = "slip_lines";
    static constexpr auto fields = std::tuple{field("id", &L::ID, "integer primary key autoincrement"),
                                              field("slip_id", &L::SlipID, "integer")};
};

template <>
struct tolva::db::Table<document_check::Slip> {
    using S = document_check::Slip;
    static constexpr std::string_view name = "slips";
    static constexpr auto fields = std::tuple{field("id", &S::ID, "integer primary key autoincrement"),
                                              field("number", &S::Number),
                                              field("date", &S::Date),
                                              field("status", &S::Status),
                                              field("username", &S::Username),
                                              field("label", &S::Label).json_only(),
                                              field("lines", &S::Lines).json_only()};
};

namespace document_check {

namespace crud = tolva::services::crud;
namespace document = tolva::services::document;
namespace db = tolva::db;
using crud::Call;

struct Base {
    using Record = Slip;
    static constexpr std::string_view path = "/slips";
    static constexpr std::string_view confirmed = "C";
    static constexpr document::Texts texts{.not_draft = "Slip is not in draft state",
                                           .confirm_not_draft = "Slip is not in draft state",
                                           .not_confirmed = "Slip is not confirmed"};
};

// Accepted.
struct Good : Base {
    static constexpr auto rows = &Slip::Lines;
    static constexpr auto row_parent = &Line::SlipID;
    static constexpr std::string_view row_order = "id";
    static constexpr std::string_view draft = "D";
    static constexpr auto sequence = document::Sequence::Waybill;
    static constexpr bool validate_first = true;
    static constexpr bool confirms_on_save = false;
    static constexpr unsigned checks_rights = document::ConfirmRight | document::UnconfirmRight;
    static db::Result<Slip> load(db::Conn&, int64_t, std::string_view);
    static db::Status shape(Call&, Slip&);
    static db::Status check_body(const Slip&);
    static db::Status before_confirm(Call&, Slip&);
    static db::Result<std::vector<double>> validate(Call&, Slip&);
    static db::Status before_write(Call&, Slip&, const Slip*, std::vector<double>&);
    static db::Status store_rows(Call&, Slip&);
    static db::Status after_write(Call&, Slip&);
    static db::Result<int64_t> answer_draft(Call&, const Slip&);
    static db::Status post(Call&, Slip&, const Slip*);
    static db::Status move_stock(Call&, const Slip&);
    static db::Status answer_confirmed(Call&, const Slip&);
    static db::Status reverse(Call&, Slip&);
    static db::Result<Slip> answer_unconfirmed(Call&, const Slip&);
    static db::Status can_delete(Call&, const Slip&);
    static db::Status on_delete(Call&, Slip&);
};

// Refused: "before_write must be" (the rates of validate would be lost).
struct BeforeWriteWithoutTheValue : Base {
    static db::Result<std::vector<double>> validate(Call&, Slip&);
    static db::Status before_write(Call&, Slip&, const Slip*);
};

// Refused: "post must be" (without the saved body a label is lost).
struct PostWithoutTheSavedBody : Base {
    static db::Status post(Call&, Slip&);
};

// Refused: "sequence must be" (a sequence id, not the kind of sequence).
struct SequenceByNumber : Base {
    static constexpr int64_t sequence = 3;
};

// Refused: "not_found is not read" (the texts carry it).
struct NotFoundOfCrud : Base {
    static constexpr std::string_view not_found = "Slip not found";
};

// Refused: "texts must be stated".
struct WithoutTexts {
    using Record = Slip;
    static constexpr std::string_view path = "/slips";
};

// Refused when update is used: "texts.not_draft must be stated".
struct WithoutNotDraft {
    using Record = Slip;
    static constexpr std::string_view path = "/slips";
    static constexpr document::Texts texts{};
};

static_assert(sizeof(document::Document<Good>) > 0);
static_assert(sizeof(document::Document<BeforeWriteWithoutTheValue>) > 0);
static_assert(sizeof(document::Document<PostWithoutTheSavedBody>) > 0);
static_assert(sizeof(document::Document<SequenceByNumber>) > 0);
static_assert(sizeof(document::Document<NotFoundOfCrud>) > 0);
static_assert(sizeof(document::Document<WithoutTexts>) > 0);

void mount(tolva::api::Router& r) {
    using G = document::Document<Good>;
    r.post("/slips", &G::create);
    r.put("/slips/{id:[0-9]+}", &G::update);
    r.put("/slips/confirm/{id:[0-9]+}", &G::confirm);
    r.put("/slips/unconfirm/{id:[0-9]+}", &G::unconfirm);
    r.del("/slips/{id:[0-9]+}", &G::delete_);
    r.put("/slips/{id:[0-9]+}", &document::Document<WithoutNotDraft>::update);
    // Refused: "toggle needs answer_confirmed and answer_unconfirmed of one
    // type" (Good answers a confirmation with the empty text).
    r.get("/slips/toggle/{id:[0-9]+}", &G::toggle);
}

}  // namespace document_check
