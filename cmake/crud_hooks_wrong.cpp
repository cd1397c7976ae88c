// Resource descriptions that the resource-handler template must refuse, each
// with its own message, beside one that it accepts with every hook in its
// form. Compiled at configure time by cmake/CrudHooksCheck.cmake, which
// expects exactly the refusals listed there and no other error.
#include <cstdint>
#include <string>

#include "api/services/crud.h"

namespace hooks_check {
struct Note {
    int64_t ID = 0;
    std::string Text;
};
}  // namespace hooks_check

template <>
struct tolva::db::Table<hooks_check::Note> {
    using N = hooks_check::Note;
    static constexpr std::string_view name = "notes";
    static constexpr auto fields =
        std::tuple{field("id", &N::ID, "integer primary key"), field("text", &N::Text)};
};

namespace hooks_check {

namespace crud = tolva::services::crud;
namespace db = tolva::db;
using crud::Call;

struct Base {
    using Record = Note;
    static constexpr std::string_view path = "/notes";
};

// Accepted.
struct Good : Base {
    static constexpr unsigned routes = crud::List | crud::Get | crud::Update;
    static constexpr bool checks_rights = true;
    static constexpr std::string_view not_found = "Note not found";
    static constexpr std::string_view list_where = "ORDER BY id";
    static constexpr bool idempotent_delete = true;
    static constexpr std::string_view answer_deleted = "deleted";
    static db::Result<std::vector<Note>> list(Call&);
    static db::Status complete(Call&, Note&);
    static db::Status shape(Call&, Note&);
    static void prepare(Call&, Note&);
    static db::Status validate(Call&, Note&);
    static db::Status before_write(Call&, Note&);
    static db::Status after_write(Call&, Note&);
    static db::Result<int64_t> answer(Call&, const Note&);
    static db::Status can_delete(Call&, const Note&);
    static db::Status on_delete(Call&, const Note&);
    static void status(db::Database&);
};

// Refused: "validate must be" (without the call it would never run).
struct ValidateWithoutCall : Base {
    static db::Status validate(Note&);
};

// Refused: "prepare must be" (its failure would be dropped).
struct PrepareThatFails : Base {
    static db::Status prepare(Call&, Note&);
};

// Refused: "status must be" (it would never run).
struct StatusOfAConnection : Base {
    static void status(db::Conn&);
};

// Refused: "entity is not read".
struct NamingItsEntity : Base {
    static constexpr std::string_view entity = "Note";
};

// Refused: "row_parent must be" (no rows to attach).
struct RowParentWithoutRows : Base {
    static constexpr auto row_parent = &Note::ID;
};

// Refused: "validate is read only with Record" (through crud::Run).
struct PathOnly {
    static constexpr std::string_view path = "/notes";
    static db::Status validate(Call&, Note&);
};

static_assert(sizeof(crud::Resource<Good>) > 0);
static_assert(sizeof(crud::Resource<ValidateWithoutCall>) > 0);
static_assert(sizeof(crud::Resource<PrepareThatFails>) > 0);
static_assert(sizeof(crud::Resource<StatusOfAConnection>) > 0);
static_assert(sizeof(crud::Resource<NamingItsEntity>) > 0);
static_assert(sizeof(crud::Resource<RowParentWithoutRows>) > 0);

db::Result<int64_t> touch(Call&);

void mount(tolva::api::Router& r) {
    crud::Route<PathOnly, crud::Action::Update, touch>(r, "PUT", "/notes/touch/{id:[0-9]+}");
}

}  // namespace hooks_check
