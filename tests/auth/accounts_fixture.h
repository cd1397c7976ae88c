// A fresh API in a temporary base folder, wired to a stand-in of the online
// services that runs as a child process with its own data file.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/crypto/certificate.h"
#include "tests/support/standin.h"
#include "tests/support/test_api.h"

namespace tolva::test {

// Secrets of the test installation, shared by the API and the stand-in
// (other than the shipped ones, so that both must read them from the file).
inline constexpr const char* kServiceKey = "TestSvcKey0123456789";
inline constexpr const char* kPinKey = "TestPinKey0123456789abcd";
inline constexpr const char* kPinIv = "TestPinIv0123456";
inline constexpr const char* kDbSuffix = "TestDbSuffix0123456789abcdefghij";

class AccountsTest : public ::testing::Test {
  protected:
    // Accounts of the stand-in's data file. Members, not names of the
    // namespace: the login suites of this program name other accounts alike.
    static constexpr const char* kPhToken = "acme-ph";  // "Acme Trading", PH, HOUSEHOLD, PIN 4321
    static constexpr const char* kEeToken = "nord-ee";  // "Nord OU", EE
    // A registered name of 60 characters with diacritics, PH, with the same online user.
    static constexpr const char* kLongToken = "mabuhay-ph";
    static constexpr const char* kLongName =
        "Mabuhay Industrial Supply & Trading Corporation \u2013 Las Pi\u00f1as.";
    // Names beyond the 64 characters of X.509's upper bound for a common
    // name: 65, 112 and 255 characters, PH, with the same online user.
    static constexpr const char* kName65Token = "nunoa-65";
    static constexpr const char* kName65 =
        "Cooperativa de Ahorro y Cr\u00e9dito Trabajadores Unidos de \u00d1u\u00f1oa Ltda";
    static constexpr const char* kName112Token = "mindanao-112";
    static constexpr const char* kName112 =
        "Northern Mindanao Agri-Producers' Multi-Purpose Cooperative of Cagayan de Oro, Misamis Oriental & "
        "Bukidnon, Inc.";
    static constexpr const char* kName255Token = "samahang-255";
    static constexpr const char* kName255 =
        "Samahang Nayon ng mga Magsasaka, Mangingisda at Maliliit na Negosyante ng Lungsod ng "
        "Para\u00f1aque, Las Pi\u00f1as, Muntinlupa at Taguig \u2013 Kooperatiba ng Pagpapautang, "
        "Pamimili, Pagbebenta at Serbisyo para sa Kaunlaran ng Katimugang Kamaynilaan at Karatig-Bayan Co";
    static constexpr const char* kOnlineUser = "owner@acme.test";
    static constexpr const char* kOnlinePassword = "secret12";

    void SetUp() override;
    void TearDown() override;

    TestApi& api() { return *api_; }
    const std::string& base() const { return api_->base(); }
    // Writes <base>.env.
    void WriteEnv(const std::string& text);
    // POST /certificate/update {"token": token}.
    Answer Add(const std::string& token);
    // Everything logged so far.
    std::string Log();
    // An account file issued by a test issuer.
    void WriteCert(const std::string& path, const helpers::AccountCertValues& v);
    // "SELECT count(*) FROM companies" etc. through the sqlcipher command line
    // with the given key; the tool's output (stdout and stderr).
    std::string Sqlcipher(const std::string& db_file, const std::string& key, const std::string& sql);

    std::string root_;  // stand-in's settings and data
    std::unique_ptr<StandIn> standin_;
    std::unique_ptr<TestApi> api_;
};

// Output of a shell command (stdout and stderr) and its exit status.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult RunCommand(const std::string& command);

bool Exists(const std::string& path);

}  // namespace tolva::test
