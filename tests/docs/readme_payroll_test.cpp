// The README's first payroll, run as it stands: the shell block of its section
// "A first payroll" is read from the README and each of its commands is sent
// to a fresh API beside the stand-in with the shipped demo accounts, after the
// account addition of "First steps". Every "# -> ..." line is checked against
// the answer of the command before it: each text between the "..." must stand
// in the answer, in that order. A line of the block that this reader does not
// know fails the test, so that the README cannot show a command nobody ran.
//
// The reader knows what the block uses: curl with -s, -X, -H, -d and -o;
// NAME=$(...) around a command; $NAME in double quotes or bare; a pipe into
// sed -n 's/.*"KEY":"\([^"]*\)".*/\1/p' and into base64 -d; > FILE.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/base64.h"
#include "tests/support/child_process.h"
#include "tests/support/standin.h"
#include "tests/support/test_api.h"

namespace tolva::test {
namespace {

constexpr std::string_view kApi = "http://127.0.0.1:5151";

// The source tree: the one the build folder was configured from.
std::string SourceDir() {
    std::istringstream cache(ReadAll(BuildDir() + "/CMakeCache.txt"));
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(cache, line);)
        if (line.starts_with(key)) return line.substr(key.size());
    return {};
}

// The lines of the first ```sh block after the heading, continuations joined.
std::vector<std::string> Block(const std::string& readme, const std::string& heading) {
    std::vector<std::string> out;
    auto at = readme.find("\n" + heading + "\n");
    if (at == std::string::npos) return out;
    auto open = readme.find("```sh\n", at);
    if (open == std::string::npos) return out;
    auto close = readme.find("\n```", open + 6);
    std::istringstream in(readme.substr(open + 6, close - open - 6));
    std::string line, joined;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\\') {
            line.pop_back();
            joined += line;
            continue;
        }
        joined += line;
        out.push_back(joined);
        joined.clear();
    }
    return out;
}

// A shell line's words; "|" and ">" outside quotes are words of their own.
// $NAME is replaced outside single quotes; an unknown name fails.
struct Words {
    std::vector<std::string> list;
    std::string error;
};

Words Split(const std::string& line, const std::map<std::string, std::string>& vars) {
    Words w;
    std::string cur;
    bool in_word = false;
    auto flush = [&] {
        if (in_word) w.list.push_back(cur);
        cur.clear();
        in_word = false;
    };
    auto expand = [&](size_t& i) {
        size_t j = i + 1;
        while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_')) ++j;
        std::string name = line.substr(i + 1, j - i - 1);
        auto it = vars.find(name);
        if (name.empty() || it == vars.end())
            w.error = "unknown variable $" + name;
        else
            cur += it->second;
        i = j - 1;
    };
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\'') {
            auto end = line.find('\'', i + 1);
            if (end == std::string::npos) return {{}, "unclosed quote"};
            cur += line.substr(i + 1, end - i - 1);
            in_word = true;
            i = end;
        } else if (c == '"') {
            in_word = true;
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '$')
                    expand(i);
                else
                    cur += line[i];
            }
            if (i >= line.size()) return {{}, "unclosed quote"};
        } else if (c == '$') {
            in_word = true;
            expand(i);
        } else if (c == ' ' || c == '\t') {
            flush();
        } else if (c == '|' || c == '>') {
            flush();
            w.list.push_back(std::string(1, c));
        } else {
            cur += c;
            in_word = true;
        }
    }
    flush();
    return w;
}

class ReadmePayroll : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetProcessState();
        source_ = SourceDir();
        ASSERT_FALSE(source_.empty()) << "no source folder in " << BuildDir() << "/CMakeCache.txt";
        std::string tmpl = (std::filesystem::temp_directory_path() / "tolva-readme-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        // The stand-in serves the shipped demo accounts, as under `make run`.
        std::filesystem::create_directories(root_ + "/data");
        std::filesystem::copy_file(source_ + "/assets/standin/accounts.json", root_ + "/data/accounts.json");
        // Both sides read the installation's secrets from one file.
        const nlohmann::json secrets = {{"jwt_secret", "ReadmeTestJwt123456789"},
                                        {"service_key", "ReadmeTestSvc12345678"},
                                        {"pin_key", "ReadmeTestPinKey12345678"},
                                        {"pin_iv", "ReadmeTestPinIv1"},
                                        {"db_key_suffix", "ReadmeTestDbSuffix0123456789abcd"}};
        std::ofstream(root_ + "/settings.json") << secrets.dump(2);
        standin_ = std::make_unique<StandIn>(root_ + "/settings.json", root_ + "/data", root_ + "/standin");
        const std::string url = standin_->url();
        TestApi::Options o;
        o.settings = [&](nlohmann::json& s) {
            for (auto& [k, v] : secrets.items()) s[k] = v;
            for (const char* k : {"sync_url", "sync_dev_url", "backup_url", "backup_dev_url", "auth_url",
                                  "auth_dev_url", "account_url", "container_url"})
                s[k] = url;
        };
        api_ = std::make_unique<TestApi>(o);
    }
    void TearDown() override {
        api_.reset();
        standin_.reset();
        ResetProcessState();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Runs one pipeline; its output (the answer, or what the pipe made of
    // it) in `out`; false with a message when the line is not one it knows.
    bool Run(const std::vector<std::string>& words, std::string& out, std::string& error) {
        std::vector<std::vector<std::string>> stages(1);
        std::string target;
        for (size_t i = 0; i < words.size(); ++i) {
            if (words[i] == "|")
                stages.emplace_back();
            else if (words[i] == ">" && i + 1 < words.size())
                target = words[++i];
            else
                stages.back().push_back(words[i]);
        }
        const auto& curl = stages.front();
        if (curl.empty() || curl[0] != "curl") return (error = "not a curl command"), false;
        std::string method, url, body, file;
        std::multimap<std::string, std::string> headers;
        for (size_t i = 1; i < curl.size(); ++i) {
            const std::string& a = curl[i];
            const bool more = i + 1 < curl.size();
            if (a == "-s") continue;
            if (a == "-X" && more)
                method = curl[++i];
            else if (a == "-d" && more)
                body = curl[++i];
            else if (a == "-o" && more)
                file = curl[++i];
            else if (a == "-H" && more) {
                const std::string& h = curl[++i];
                auto colon = h.find(": ");
                if (colon == std::string::npos) return (error = "header " + h), false;
                headers.emplace(h.substr(0, colon), h.substr(colon + 2));
            } else if (a.starts_with("http") && url.empty())
                url = a;
            else
                return (error = "curl option " + a), false;
        }
        if (!url.starts_with(kApi)) return (error = "not a request to the API: " + url), false;
        if (method.empty()) method = body.empty() ? "GET" : "POST";
        auto answer = api_->request(method, url.substr(kApi.size()), body, headers);
        if (answer.status != 200) return (error = "HTTP " + std::to_string(answer.status)), false;
        last_ = answer.body;
        out = answer.body;
        if (!file.empty()) files_[file] = out;
        for (size_t s = 1; s < stages.size(); ++s) {
            const auto& st = stages[s];
            if (st.size() == 3 && st[0] == "sed" && st[1] == "-n") {
                // s/.*"KEY":"\([^"]*\)".*/\1/p: the last "KEY":"..." of the line.
                const std::string head = "s/.*\"", tail = "\":\"\\([^\"]*\\)\".*/\\1/p";
                if (!st[2].starts_with(head) || !st[2].ends_with(tail))
                    return (error = "sed script " + st[2]), false;
                std::string key =
                    "\"" + st[2].substr(head.size(), st[2].size() - head.size() - tail.size()) + "\":\"";
                auto at = out.rfind(key);
                if (at == std::string::npos) return (error = "no " + key + " in " + out), false;
                at += key.size();
                out = out.substr(at, out.find('"', at) - at);
            } else if (st.size() == 2 && st[0] == "base64" && st[1] == "-d") {
                out = DecodeBase64(out);
            } else {
                return (error = "pipe into " + (st.empty() ? std::string() : st[0])), false;
            }
        }
        if (!target.empty()) files_[target] = out;
        return true;
    }

    std::string source_, root_, last_;
    std::map<std::string, std::string> files_;
    std::unique_ptr<StandIn> standin_;
    std::unique_ptr<TestApi> api_;
};

// The README's walk from the login to the printed 1601-C, every answer it
// shows found in the real answer, the workbook and the PDF real files.
TEST_F(ReadmePayroll, TheWalkRunsAsWritten) {
    const auto lines = Block(ReadAll(source_ + "/README.md"), "## A first payroll");
    ASSERT_GT(lines.size(), 10u) << "no shell block under \"## A first payroll\" in the README";

    // "First steps": the demo company added and chosen.
    auto added = api_->post("/certificate/update", R"({"token":"demo-ph"})");
    ASSERT_EQ(added.api_status(), 0) << added.body;
    auto chosen = api_->get("/certificate/validate?cert_file=demo-ph.pem");
    ASSERT_EQ(chosen.api_status(), 0) << chosen.body;

    std::map<std::string, std::string> vars;
    int commands = 0, checks = 0;
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        if (line.starts_with("# -> ")) {
            ASSERT_FALSE(last_.empty()) << "an answer shown before any command";
            const std::string shown = line.substr(5);
            size_t from = 0, at = 0, pos = 0;
            while (from <= shown.size()) {
                auto dots = shown.find("...", from);
                std::string piece =
                    shown.substr(from, dots == std::string::npos ? std::string::npos : dots - from);
                if (!piece.empty()) {
                    pos = last_.find(piece, at);
                    ASSERT_NE(pos, std::string::npos)
                        << "not in the answer (after what came before): " << piece
                        << "\nanswer: " << last_.substr(0, 6000);
                    at = pos + piece.size();
                }
                if (dots == std::string::npos) break;
                from = dots + 3;
            }
            ++checks;
            continue;
        }
        if (line.starts_with("#")) continue;
        std::string name, command = line;
        if (auto eq = line.find("=$("); eq != std::string::npos && line.back() == ')') {
            name = line.substr(0, eq);
            command = line.substr(eq + 3, line.size() - eq - 4);
        }
        auto words = Split(command, vars);
        ASSERT_TRUE(words.error.empty()) << words.error;
        std::string out, error;
        ASSERT_TRUE(Run(words.list, out, error)) << "the test cannot run this line: " << error;
        // Every step of the walk succeeds.
        auto json = nlohmann::json::parse(last_, nullptr, false);
        if (json.is_object() && json.contains("status")) {
            EXPECT_EQ(json["status"], 0) << last_.substr(0, 2000);
        }
        if (!name.empty()) {
            ASSERT_FALSE(out.empty()) << name << " is empty";
            vars[name] = out;
        }
        ++commands;
    }
    EXPECT_GE(commands, 10);
    EXPECT_GE(checks, 8);
    ASSERT_EQ(files_.count("payroll-1.xlsx"), 1u);
    EXPECT_TRUE(files_["payroll-1.xlsx"].starts_with("PK")) << "the workbook is not a zip file";
    ASSERT_EQ(files_.count("1601C.pdf"), 1u);
    EXPECT_TRUE(files_["1601C.pdf"].starts_with("%PDF-")) << files_["1601C.pdf"].substr(0, 40);
    EXPECT_GT(files_["1601C.pdf"].size(), 10000u);
}

}  // namespace
}  // namespace tolva::test
