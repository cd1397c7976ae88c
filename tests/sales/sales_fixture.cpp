#include "tests/sales/sales_fixture.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <fstream>
#include <sstream>

#include "api/db/orm.h"
#include "api/services/provisioning/defaults.h"

namespace tolva::test {

void SalesTest::SetUp() {
    OpenCompany({.account = "sales-a", .name = "Sales Test"});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(services::SetCompanyDataFromCertificate(database(), "Sales Test", "PH"));
    for (const auto& step : services::DefaultDataWriters()) {
        if (!step.write) continue;
        ASSERT_TRUE(step.write(database(), "PH", "")) << step.name;
    }
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
}

std::string SalesTest::Workbook(const std::vector<SheetRow>& rows) {
    static int n = 0;
    std::string path = api().base() + "book-" + std::to_string(++n) + ".xlsx";
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Contacts");
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            if (!rows[r][c].empty())
                worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                       rows[r][c].c_str(), nullptr);
    EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string SalesTest::EditPart(const std::string& xlsx, const std::string& part,
                                const std::function<std::string(std::string)>& edit) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* in_src = zip_source_buffer_create(xlsx.data(), xlsx.size(), 0, &err);
    zip_t* in = zip_open_from_source(in_src, ZIP_RDONLY, &err);
    zip_source_t* out_src = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_source_keep(out_src);
    zip_t* out = zip_open_from_source(out_src, ZIP_TRUNCATE, &err);
    zip_int64_t count = zip_get_num_entries(in, 0);
    std::vector<std::string> parts;
    parts.reserve(static_cast<size_t>(count));  // the buffers stay put until zip_close
    for (zip_int64_t i = 0; i < count; ++i) {
        std::string name = zip_get_name(in, static_cast<zip_uint64_t>(i), 0);
        zip_file_t* f = zip_fopen_index(in, static_cast<zip_uint64_t>(i), 0);
        std::string data;
        char buf[4096];
        for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;)
            data.append(buf, static_cast<size_t>(n));
        zip_fclose(f);
        if (name == part) data = edit(std::move(data));
        parts.push_back(std::move(data));
        zip_file_add(out, name.c_str(), zip_source_buffer(out, parts.back().data(), parts.back().size(), 0),
                     0);
    }
    zip_close(out);
    zip_discard(in);
    std::string result;
    zip_source_open(out_src);
    char buf[4096];
    for (zip_int64_t n; (n = zip_source_read(out_src, buf, sizeof buf)) > 0;)
        result.append(buf, static_cast<size_t>(n));
    zip_source_close(out_src);
    zip_source_free(out_src);
    zip_error_fini(&err);
    return result;
}

Answer SalesTest::Upload(const std::string& path, const std::string& bytes, const std::string& token) {
    return api().upload(path, {{"importFile", bytes, "contacts.xlsx", "application/octet-stream"}},
                        token.empty() ? admin_token_ : token);
}

std::string SalesTest::SqlText(const std::string& sql) {
    auto r = database().read([&](db::Conn& c) { return db::query_one<std::string>(c, sql); });
    EXPECT_TRUE(r) << sql << ": " << r.error();
    return r && *r ? **r : std::string();
}

std::string SalesTest::DefaultCode(const std::string& cls) {
    return SqlText(
        "SELECT a.code FROM default_accounts d JOIN accounts a ON a.id = d.account_id WHERE d.class = '" +
        cls + "'");
}

int64_t SalesTest::AddContact(const std::string& family, const nlohmann::json& body) {
    auto a = Post(family, body);
    EXPECT_EQ(a.api_status(), 0) << a.body;
    return a.api_status() == 0 ? a.result()["id"].get<int64_t>() : 0;
}

void SalesTest::DocumentTable(const std::string& table, const std::string& column) {
    // A service already built keeps its own table.
    Sql("CREATE TABLE IF NOT EXISTS " + table + " (id integer primary key, " + column +
        " integer, deleted datetime)");
}

}  // namespace tolva::test
