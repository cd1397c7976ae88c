#include "tests/update/update_fixture.h"

#include <openssl/evp.h>

#include <fstream>
#include <thread>

#include "api/crypto/release_signature.h"
#include "api/crypto/update_signature.h"
#include "api/helpers/nlohmann_json.h"

namespace tolva::test {

namespace fs = std::filesystem;

namespace {

// Base64 takes 4 characters for each 3 bytes begun, and EVP_EncodeBlock adds a NUL: 32 bytes need
// 4 * 11 + 1 = 45, of which 44 are kept.
std::string UpdateBase64(const std::string& raw) {
    std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    // The returned length leaves out the NUL, which is cut off here.
    out.resize(static_cast<size_t>(n));
    return out;
}

// Creates the folders on the way and replaces an existing file. The stream is closed before the
// function returns, so a child started next reads the full content.
void UpdateWrite(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace

ReleaseKeys MakeReleaseKeys() {
    ReleaseKeys k;
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!pkey) throw std::runtime_error("Ed25519 key generation failed");
    // n goes in as the buffer's size and comes back as the length written, so it is set again
    // before the public key is read.
    size_t n = 32;
    k.private_key.resize(n);
    EVP_PKEY_get_raw_private_key(pkey, reinterpret_cast<unsigned char*>(k.private_key.data()), &n);
    std::string pub(32, '\0');
    n = pub.size();
    EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(pub.data()), &n);
    EVP_PKEY_free(pkey);
    k.public_key = UpdateBase64(pub);
    return k;
}

std::string SignRelease(const ReleaseKeys& keys, const std::string& version, const std::string& content) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(keys.private_key.data()),
        keys.private_key.size());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The version is part of the signed message along with the content's digest, so a signature
    // made for 0.6.0 does not fit the same bytes published as 0.6.4.
    std::string message = helpers::UpdateSignedMessage(version, helpers::Sha256Hex(content));
    std::string sig(64, '\0');
    size_t n = sig.size();
    // Ed25519 takes no separate digest, hence the null type, and signs in one call. The chain
    // stops at the first failure, including a null key or context.
    bool ok = pkey && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    // Both are freed before the throw below, so a failure leaks neither; the free functions accept
    // null.
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    if (!ok) throw std::runtime_error("Ed25519 signing failed");
    return UpdateBase64(sig);
}

void ProgramUpdateTest::SetUp() {
    ResetProcessState();
    std::string tmpl = (fs::temp_directory_path() / "tolva-update-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "bin");
    fs::copy_file(BuildDir() + "/tolva", executable());
    original_ = ExecutableDigest();
    // An unreadable file gives an empty digest. Without this check, two failed reads would later
    // compare as an unchanged executable.
    ASSERT_FALSE(original_.empty());
    // The shipped assets beside the copy, as beside the build's program.
    fs::create_directory_symlink(fs::absolute(BuildDir() + "/assets"), root_ / "bin" / "assets");

    nlohmann::json users = {{{"email", kUser}, {"password_hash", Bcrypt(kPassword)}}};
    nlohmann::json accounts = {{"accounts",
                                {{{"token", kToken},
                                  {"name", "Update Books PH"},
                                  {"country", "PH"},
                                  {"business_type", "CORPORATION"},
                                  {"users", users}}}}};
    UpdateWrite(root_ / "standin" / "accounts.json", accounts.dump(2));
    UpdateWrite(root_ / "Tolva" / "settings.json", "{}");
    standin_ =
        std::make_unique<StandIn>((root_ / "Tolva" / "settings.json").string(), (root_ / "standin").string(),
                                  (root_ / "standin-log").string(), true);
}

void ProgramUpdateTest::TearDown() {
    program_.reset();
    standin_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void ProgramUpdateTest::StartProgram(const std::string& update_key, const nlohmann::json& more) {
    // Each start takes a new port, so a request after a restart cannot reach the earlier program's
    // address.
    api_port_ = FreePort();
    nlohmann::json s = {{"api_address", "127.0.0.1:" + std::to_string(api_port_)},
                        {"container_address", "127.0.0.1:" + std::to_string(FreePort())},
                        {"update_public_key", update_key}};
    for (const char* k : {"sync_url", "sync_dev_url", "backup_url", "backup_dev_url", "auth_url",
                          "auth_dev_url", "account_url", "container_url"})
        s[k] = standin_->url();
    // Applied last, so a setting given by the test wins over the defaults above.
    s.update(more);
    UpdateWrite(root_ / "Tolva" / "settings.json", s.dump(2));
    // The new child is made before the old one is released, so a test that restarts must first end
    // the running program, as it does with a signal and a wait. PROGRAMDATA is the root, which
    // puts the base folder at root_/Tolva.
    program_ =
        std::make_unique<ChildProcess>(executable().string(), std::vector<std::string>{"-version", kRunning},
                                       std::vector<std::string>{"PROGRAMDATA=" + root_.string()},
                                       (root_ / "program.out").string(), (root_ / "program.err").string());
    // Two minutes for a loaded machine.
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Waiting zero milliseconds only polls, so a program that exits early ends the loop at once
    // instead of using up the two minutes.
    while (std::chrono::steady_clock::now() < until && !program_->wait(std::chrono::milliseconds(0))) {
        if (Request(api_port_, "GET", "/appmenu").status == 200) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // FAIL returns from this function alone, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    FAIL() << "the program did not start: " << program_->err();
}

Answer ProgramUpdateTest::Get(const std::string& path, const std::string& token) {
    std::multimap<std::string, std::string> h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return Request(api_port_, "GET", path, "", h);
}

// Adds the account, selects it by its .pem name, then logs in. The expectations only record a
// failure; a refused login returns an empty token, which callers must check.
std::string ProgramUpdateTest::AdminToken() {
    auto added = Request(api_port_, "POST", "/certificate/update", nlohmann::json{{"token", kToken}}.dump());
    EXPECT_EQ(added.api_status(), 0) << added.body;
    auto chosen = Get(std::string("/certificate/validate?cert_file=") + kToken + ".pem");
    EXPECT_EQ(chosen.api_status(), 0) << chosen.body;
    auto login = Request(api_port_, "POST", "/authentication",
                         nlohmann::json{{"username", kUser}, {"userpass", kPassword}}.dump());
    EXPECT_EQ(login.api_status(), 0) << login.body;
    if (login.api_status() != 0) return {};
    return login.result()["token"].get<std::string>();
}

void ProgramUpdateTest::Publish(const std::string& version, const std::string& content,
                                const std::string& signature) {
    const fs::path dir = root_ / "standin" / "repository" / version;
    UpdateWrite(dir / "Tolva.exe", content);
    // The signature file ends with a newline that is not part of the base64 text.
    if (!signature.empty()) UpdateWrite(dir / "Tolva.exe.sig", signature + "\n");
}

std::string ProgramUpdateTest::ExecutableDigest() const {
    return helpers::Sha256FileHex(executable().string()).value_or("");
}

// Looks only at the top level of bin, where a download left behind, such as .Tolva-update-Qw12Er,
// would be listed by name.
std::vector<std::string> ProgramUpdateTest::Leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_ / "bin"))
        if (e.path().filename() != "tolva" && e.path().filename() != "assets")
            out.push_back(e.path().filename().string());
    return out;
}

}  // namespace tolva::test
