#include "tests/inventory/fixed_assets_fixture.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <fstream>
#include <sstream>

namespace tolva::test {

void FixedAssetsTest::SetUp() {
    OpenCompany({.account = "assets-a", .name = "Assets Test"});
    if (HasFatalFailure()) return;
    admin_id_ = AddUser("admin", 1);
    admin_token_ = TokenFor(admin_id_, "admin");
    auto account = [&](const char* name, const char* code, const char* type) {
        auto a = Post("/accounts", {{"name", name}, {"code", code}, {"type", type}});
        EXPECT_EQ(a.api_status(), 0) << a.body;
        return SqlInt(std::string("SELECT max(id) FROM accounts WHERE code = '") + code + "'");
    };
    expense_ = account("Amortisation expense", "6910", "ISE");
    amortised_ = account("Accumulated amortisation", "1391", "BSL");
    asset_ = account("Equipment", "1392", "BSL");
    revenue_ = account("Equity", "2991", "BSR");
    auto u = Post("/units", {{"name", "pcs"}, {"plural", "pcs"}});
    ASSERT_EQ(u.api_status(), 0) << u.body;
    unit_ = u.result()["id"].get<int64_t>();
    ASSERT_GT(expense_ * amortised_ * asset_ * revenue_, 0);
}

nlohmann::json FixedAssetsTest::Body(const std::string& name, const std::string& code) const {
    return {{"name", name},
            {"code", code},
            {"purchase_price", 1200},
            {"purchase_date", "2023-01-10"},
            {"starting_price", 1200},
            {"starting_date", "2023-01-15"},
            {"amortization", 20},
            {"amortization_type", "Y"},
            {"unit_id", unit_},
            {"expense_account_id", expense_},
            {"amortization_account_id", amortised_},
            {"fixed_assets_account_id", asset_}};
}

int64_t FixedAssetsTest::Create(const nlohmann::json& body) {
    auto a = Post("/fixedassets", body);
    EXPECT_EQ(a.api_status(), 0) << a.body;
    return a.api_status() == 0 ? a.result()["id"].get<int64_t>() : 0;
}

std::string FixedAssetsTest::Workbook(const std::vector<AssetRow>& rows) {
    static int n = 0;
    std::string path = api().base() + "assets-" + std::to_string(++n) + ".xlsx";
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Assets");
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const AssetCell& cell = rows[r][c];
            const auto row = static_cast<lxw_row_t>(r);
            const auto col = static_cast<lxw_col_t>(c);
            if (cell.number) {
                lxw_format* f = workbook_add_format(wb);
                format_set_num_format(f, cell.format.c_str());
                worksheet_write_number(ws, row, col, *cell.number, f);
            } else if (!cell.text.empty()) {
                worksheet_write_string(ws, row, col, cell.text.c_str(), nullptr);
            }
        }
    }
    EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string FixedAssetsTest::EditPart(const std::string& xlsx, const std::string& part,
                                      const std::function<std::string(std::string)>& edit) {
    zip_error_t err;
    zip_error_init(&err);
    zip_t* in =
        zip_open_from_source(zip_source_buffer_create(xlsx.data(), xlsx.size(), 0, &err), ZIP_RDONLY, &err);
    zip_source_t* out_src = zip_source_buffer_create(nullptr, 0, 0, &err);
    zip_source_keep(out_src);
    zip_t* out = zip_open_from_source(out_src, ZIP_TRUNCATE, &err);
    const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(in, 0));
    std::vector<std::string> parts;
    parts.reserve(count);  // the buffers must stay put until zip_close
    char buf[4096];
    for (zip_uint64_t i = 0; i < count; ++i) {
        std::string name = zip_get_name(in, i, 0);
        zip_file_t* f = zip_fopen_index(in, i, 0);
        std::string data;
        for (zip_int64_t got; (got = zip_fread(f, buf, sizeof buf)) > 0;)
            data.append(buf, static_cast<size_t>(got));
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
    for (zip_int64_t got; (got = zip_source_read(out_src, buf, sizeof buf)) > 0;)
        result.append(buf, static_cast<size_t>(got));
    zip_source_close(out_src);
    zip_source_free(out_src);
    zip_error_fini(&err);
    return result;
}

Answer FixedAssetsTest::Upload(const std::string& bytes) {
    return api().upload("/fixedassets/import",
                        {{"importFile", bytes, "assets.xlsx", "application/octet-stream"}}, admin_token_);
}

}  // namespace tolva::test
