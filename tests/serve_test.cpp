// The parts of `nastro serve` that need no browser: which requests it answers, the ZIP it
// hands out, the tape map, and a whole run over HTTP on the loopback address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "example_tape.h"
#include "file_status.h"
#include "plugin_catalog.h"
#include "pulse_train.h"
#include "request_guard.h"
#include "run_settings.h"
#include "tape_encoder.h"
#include "tape_map.h"
#include "tape_report.h"
#include "tape_writer.h"
#include "web_server.h"
#include "zip_writer.h"

namespace nastro::serve {
namespace {

namespace fs = std::filesystem;
constexpr int k_port = 8123;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

TEST(RequestGuard, HostMustBeLoopbackWithOurPort) {
  struct Case {
    const char* host;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{
           {"127.0.0.1:8123", true},
           {"localhost:8123", true},
           {"127.0.0.1:8124", false},         // another port
           {"127.0.0.1", false},              // no port
           {"attacker.example:8123", false},  // DNS rebinding
           {"localhost.attacker.example:8123", false},
           {"127.0.0.1:8123.attacker.example", false},
           {"[::1]:8123", false},
           {"", false},
       }) {
    EXPECT_EQ(!CheckHost(c.host, k_port).has_value(), c.accepted) << c.host;
  }
  EXPECT_EQ(*CheckHost("attacker.example:8123", k_port),
            "refused: this server answers only to 127.0.0.1:8123 or localhost:8123, not to the "
            "host 'attacker.example:8123'");
}

TEST(RequestGuard, OriginMustBeOurOwnPage) {
  struct Case {
    const char* origin;
    const char* host;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{
           {"http://127.0.0.1:8123", "127.0.0.1:8123", true},
           {"http://localhost:8123", "localhost:8123", true},
           {"http://localhost:8123", "127.0.0.1:8123", false},  // not the page's own name
           {"https://127.0.0.1:8123", "127.0.0.1:8123", false},
           {"http://127.0.0.1:9999", "127.0.0.1:8123", false},
           {"http://attacker.example", "127.0.0.1:8123", false},
           {"null", "127.0.0.1:8123", false},  // sandboxed frames, file:// pages
           {"", "127.0.0.1:8123", false},
       }) {
    EXPECT_EQ(!CheckOrigin(c.origin, c.host, k_port).has_value(), c.accepted)
        << c.origin << " from " << c.host;
  }
}

TEST(RequestGuard, UploadCap) {
  EXPECT_FALSE(CheckUploadSize(k_max_upload_bytes, k_max_upload_bytes));
  EXPECT_EQ(*CheckUploadSize(k_max_upload_bytes + 1, k_max_upload_bytes),
            "refused: the upload is 513 MB; at most 512 MB can be sent at once");
  EXPECT_EQ(*CheckUploadSize(3 * 1024 + 1, 3 * 1024),
            "refused: the upload is 4 KB; at most 3 KB can be sent at once");
}

// Names that would unpack outside the folder unpacked into, or not at all.
TEST(ZipWriter, RefusesNamesThatAreNotPathsBelowIt) {
  StoredZip zip;
  for (const char* name : {"", "..", ".", "/a.prg", "../x.prg", "a/../../x.prg", "a//b.prg", "a/",
                           "a/./b.prg", "..\\x.prg", "C:x.prg", "a/C:x.prg", "a\nb"}) {
    EXPECT_THROW(zip.Add(name, {}), std::invalid_argument) << name;
  }
  EXPECT_NO_THROW(zip.Add("one/GAME.prg", {}));
  EXPECT_NO_THROW(zip.Add("..a/b..prg", {}));
}

// The archive as another tool reads it: Python's zipfile checks every CRC and size.
TEST(ZipWriter, ArchiveReadsBackExactly) {
  if (std::system("python3 -c 'import zipfile' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
  std::vector<std::pair<std::string, std::vector<uint8_t>>> entries = {
      {"HELLO.prg", {0x01, 0x08, 0x0B, 0x08, 0x0A, 0x00, 0x99}},
      {"empty.prg", {}},
      {"side a/GAME #C1~2.bad.prg", std::vector<uint8_t>(70000, 0xA5)},
  };
  for (int i = 0; i < 256; ++i)
    entries[2].second[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
  StoredZip zip;
  for (const auto& [name, bytes] : entries) zip.Add(name, bytes);
  const std::string archive = zip.Finish();

  const fs::path folder =
      fs::temp_directory_path() / ("nastro-zip-test-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "test.zip", std::ios::binary) << archive;
  const std::string script =
      "import zipfile,sys\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "for i in z.infolist(): print(i.filename, i.compress_type, len(z.read(i)), "
      "z.read(i)[:3].hex())\n";
  std::ofstream(folder / "check.py") << script;
  const std::string command = "python3 " + (folder / "check.py").string() + " " +
                              (folder / "test.zip").string() + " > " +
                              (folder / "out.txt").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string listing = ReadAll(folder / "out.txt");
  EXPECT_EQ(listing,
            "HELLO.prg 0 7 01080b\n"
            "empty.prg 0 0 \n"
            "side a/GAME #C1~2.bad.prg 0 70000 000102\n");
  fs::remove_all(folder);
}

FoundFile FileFromTo(double begin, double end) {
  FoundFile file;
  file.format = "com64";
  file.position_seconds = begin;
  file.end_seconds = end;
  file.data = {1, 2, 3};
  return file;
}

// The one map every front end draws: each file from its leader to its last byte, the tape
// outside any file as undecoded where that stretch is long enough to be more than a pause.
TEST(TapeMap, SpansAreTheCoresAndGapsAreUndecoded) {
  const std::vector<FoundFile> files = {FileFromTo(2.0, 3.0), FileFromTo(3.4, 5.0),
                                        FileFromTo(4.5, 6.0), FileFromTo(8.0, 12.0)};
  const core::TapeMap map = core::MapTape(files, 10.0);
  ASSERT_EQ(map.files.size(), 4U);
  EXPECT_DOUBLE_EQ(map.files[1].begin, 3.4);
  EXPECT_DOUBLE_EQ(map.files[1].end, 5.0);
  EXPECT_DOUBLE_EQ(map.files[3].end, 10.0);  // cut to the tape
  // 0-2 and 6-8 lie in no file; 3.0-3.4 is a pause.
  ASSERT_EQ(map.undecoded.size(), 2U);
  EXPECT_DOUBLE_EQ(map.undecoded[0].end, 2.0);
  EXPECT_DOUBLE_EQ(map.undecoded[1].begin, 6.0);
  EXPECT_DOUBLE_EQ(map.undecoded[1].end, 8.0);
  EXPECT_NEAR(map.decoded_seconds, 1.0 + 2.6 + 2.0, 1e-9);  // the overlap counted once
}

// Every status the page can show (the legend lists those /api/setup sends) has a colour in
// the light theme, the dark theme chosen on the page, and the dark theme the system asks for.
TEST(PageStyle, EveryStatusHasAColourInLightAndDark) {
  const std::string css = ReadAll(fs::path(NASTRO_SOURCE_DIR) / "serve/web/app.css");
  const Json statuses = StatusesJson();
  ASSERT_EQ(statuses.size(), k_file_statuses.size());
  for (const Json& status : statuses) {
    std::string slug = status.get<std::string>();
    std::replace(slug.begin(), slug.end(), ' ', '-');
    std::smatch rule;
    ASSERT_TRUE(std::regex_search(
        css, rule, std::regex("\\.status-" + slug + " \\{ background: var\\((--[a-z-]+)\\); \\}")))
        << slug;
    const std::regex defined(rule[1].str() + ": #[0-9a-f]{6};");
    EXPECT_EQ(std::distance(std::sregex_iterator(css.begin(), css.end(), defined),
                            std::sregex_iterator()),
              3)
        << rule[1];
  }
}

TEST(RunSettings, FormatsSpeedAndChannelAsTheCommandTakesThem) {
  const std::vector<core::PluginChoice> found = {
      {"com64", "tl_birch.so", "/p/tl_birch.so", nullptr},
      {"poke", "tl_larch.so", "/p/tl_larch.so", nullptr}};
  EXPECT_EQ(ParseRunSettings("auto", "1", found).plugins.size(), 2U);
  EXPECT_EQ(ParseRunSettings("poke,poke", "auto", found).plugins.size(), 1U);
  EXPECT_TRUE(ParseRunSettings("", "auto", found).speed.automatic);
  EXPECT_DOUBLE_EQ(ParseRunSettings("", "1.25", found).speed.factor, 1.25);
  try {
    ParseRunSettings("turbo", "1", found);
    FAIL();
  } catch (const SettingsError& error) {
    EXPECT_STREQ(error.what(), "unknown format 'turbo' (plug-ins found: com64, poke)");
  }
  for (const char* speed : {"0.1", "6", "fast", "1x", "nan"}) {
    EXPECT_THROW(ParseRunSettings("", speed, found), SettingsError) << speed;
  }
  // Nothing chosen is the command's defaults: speed calibrated, the tape's own channel.
  const RunSettings defaults = ParseRunSettings("", "", found);
  EXPECT_TRUE(defaults.speed.automatic);
  EXPECT_FALSE(defaults.channel.has_value());
  EXPECT_FALSE(ParseRunSettings("", "", found, "auto").channel.has_value());
  EXPECT_EQ(ParseRunSettings("", "", found, "1").channel, 1);
  for (const char* channel : {"-1", "x", "1.5", "256", "1 "}) {
    EXPECT_THROW(ParseRunSettings("", "", found, channel), SettingsError) << channel;
  }
}

// A server on a free loopback port, with a small upload cap, run in the background.
class ServerTest : public ::testing::Test {
 protected:
  static constexpr std::size_t k_small_cap = 4 * 1024 * 1024;

  void SetUp() override { Start({}); }

  void Start(RegistryLimits runs) {
    ServerLimits limits;
    limits.runs = runs;
    limits.max_upload_bytes = k_small_cap;
    // The tests run from the build tree's top, which holds plugins/.
    m_server = std::make_unique<WebServer>(fs::current_path(),
                                           ChoicesFor(ListPlugins(fs::current_path())), limits);
    m_port = m_server->Bind(0);
    m_thread = std::jthread([this] { m_server->Listen(); });
    m_client = std::make_unique<httplib::Client>("127.0.0.1", m_port);
    m_origin = "http://127.0.0.1:" + std::to_string(m_port);
  }
  void TearDown() override { StopServer(); }

  void StopServer() {
    if (!m_server) return;
    m_server->Stop();
    m_thread.join();
    m_server.reset();
  }

  // A quarter of an hour of Com 64 as a TAP: long enough to still be decoding when the
  // next request comes.
  static std::string LongTape() {
    std::vector<encode::Program> programs(8);
    for (std::size_t i = 0; i < programs.size(); ++i) {
      programs[i].data.assign(32 * 1024, static_cast<uint8_t>(i));
    }
    const fs::path tap =
        fs::temp_directory_path() / ("nastro-serve-long-" + std::to_string(getpid()) + ".tap");
    encode::WriteTap(tap, encode::EncodeTape("com64", programs));
    std::string bytes = ReadAll(tap);
    fs::remove(tap);
    return bytes;
  }

  std::string Created(const httplib::Result& result) {
    EXPECT_TRUE(result);
    if (!result) return "";
    EXPECT_EQ(result->status, 201) << result->body;
    return result->status == 201 ? nlohmann::json::parse(result->body)["id"].get<std::string>()
                                 : "";
  }

  httplib::Result Upload(const std::vector<std::pair<std::string, std::string>>& tapes,
                         const httplib::Headers& headers) {
    httplib::MultipartFormDataItems items = {{"speed", "1", "", ""}};
    for (const auto& [name, bytes] : tapes) items.push_back({"tape", bytes, name, ""});
    return m_client->Post("/api/runs", headers, items);
  }

  // The run's lasting events, once it is done.
  std::vector<std::pair<std::string, nlohmann::json>> Events(const std::string& id) {
    std::string stream;
    m_client->set_read_timeout(std::chrono::seconds(60));
    m_client->Get("/api/runs/" + id + "/events", [&](const char* data, std::size_t length) {
      stream.append(data, length);
      return stream.find("event: done") == std::string::npos;
    });
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::size_t at = 0;
    while ((at = stream.find("event: ", at)) != std::string::npos) {
      const std::size_t data = stream.find("data: ", at);
      const std::size_t end = stream.find('\n', data);
      events.emplace_back(stream.substr(at + 7, stream.find('\n', at) - at - 7),
                          nlohmann::json::parse(stream.substr(data + 6, end - data - 6)));
      at = end;
    }
    return events;
  }

  std::unique_ptr<WebServer> m_server;
  int m_port = 0;
  std::jthread m_thread;
  std::unique_ptr<httplib::Client> m_client;
  std::string m_origin;
};

TEST_F(ServerTest, RefusesForeignOriginAndHostAndOversizedUploads) {
  const auto foreign = Upload({{"a.tap", "x"}}, {{"Origin", "http://attacker.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_NE(foreign->body.find("own page"), std::string::npos);

  const auto no_origin = Upload({{"a.tap", "x"}}, {});
  ASSERT_TRUE(no_origin);
  EXPECT_EQ(no_origin->status, 403);

  const auto rebound = m_client->Get("/", {{"Host", "attacker.example:" + std::to_string(m_port)}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);

  const auto large =
      Upload({{"big.wav", std::string(k_small_cap + 1, 'x')}}, {{"Origin", m_origin}});
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 413);
  EXPECT_EQ(large->body, "refused: the upload is 4097 KB; at most 4096 KB can be sent at once\n");

  // The server is still there for the page.
  const auto page = m_client->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST_F(ServerTest, PortInUseIsRefusedNotShared) {
  WebServer second(fs::current_path(), {}, {});
  EXPECT_THROW(second.Bind(m_port), std::runtime_error);
}

TEST_F(ServerTest, BadTapeFailsAloneAndFilesDownload) {
  const std::string example = ReadAll(fs::path(NASTRO_SOURCE_DIR) / "examples" / "example.tap");
  const auto created = Upload({{"../../etc/passwd", "not a tape"}, {"example.tap", example}},
                              {{"Origin", m_origin}});
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
  const std::string id = nlohmann::json::parse(created->body)["id"];

  std::vector<nlohmann::json> tapes;
  for (const auto& [event, data] : Events(id)) {
    if (event == "tape") tapes.push_back(data);
  }
  ASSERT_EQ(tapes.size(), 2U);
  EXPECT_EQ(tapes[0]["label"], "../../etc/passwd");  // a label, nothing more
  EXPECT_NE(tapes[0]["error"].get<std::string>().find("../../etc/passwd: not a TAP file"),
            std::string::npos);
  EXPECT_EQ(tapes[1]["files"].size(), example::ExampleFileCount());
  EXPECT_FALSE(tapes[1].contains("error"));

  const nlohmann::json& first = tapes[1]["files"][0];
  const auto program = m_client->Get("/api/runs/" + id + "/files/" + first["index"].dump());
  ASSERT_TRUE(program);
  EXPECT_EQ(program->status, 200);
  EXPECT_EQ(program->body.size(), first["size"].get<std::size_t>() + 2);
  EXPECT_EQ(static_cast<uint8_t>(program->body[0]), first["start"].get<uint16_t>() & 0xFF);
  EXPECT_EQ(program->get_header_value("Content-Disposition"),
            "attachment; filename=\"" + first["download"].get<std::string>() + "\"");

  const auto zip = m_client->Get("/api/runs/" + id + "/zip");
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->body.substr(0, 2), "PK");
  EXPECT_EQ(
      m_client->Get("/api/runs/" + id + "/files/" + std::to_string(example::ExampleFileCount()))
          ->status,
      404);
  EXPECT_EQ(m_client->Get("/api/runs/0123456789abcdef0123456789abcdef/zip")->status, 404);
}

// Every entry of a stored ZIP, by its path.
std::map<std::string, std::string> ZipEntries(const std::string& zip) {
  const auto number = [&](std::size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
      value = (value << 8) | static_cast<uint8_t>(zip.at(at + static_cast<std::size_t>(i)));
    }
    return static_cast<std::size_t>(value);
  };
  std::map<std::string, std::string> entries;
  for (std::size_t at = 0; number(at, 4) == 0x04034b50;) {
    const std::size_t size = number(at + 18, 4);
    const std::size_t name = number(at + 26, 2);
    const std::size_t data = at + 30 + name + number(at + 28, 2);
    entries[zip.substr(at + 30, name)] = zip.substr(data, size);
    at = data + size;
  }
  return entries;
}

// Every file below `folder`, by its path there.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(folder).string()] = ReadAll(entry.path());
    }
  }
  return files;
}

#ifdef NASTRO_COMMAND
// The page hands out what `nastro extract` writes for the same tapes: the same names (a
// nameless file, a loader, a clean "A.bad" beside a damaged "A", folders for two tapes
// whose names differ in case only), the same folders and the same bytes.
TEST_F(ServerTest, TheZipHoldsWhatTheCommandWrites) {
  const auto named = [](const char* name, uint8_t fill) {
    return encode::Program{0x0801, std::vector<uint8_t>(90, fill), encode::Program::MakeName(name)};
  };
  std::vector<uint32_t> one = encode::EncodeTape("com64", std::vector{named("A.bad", 1)});
  std::vector<uint32_t> damaged =
      encode::EncodeTape("com64", std::vector{named("A", 2), encode::Program{0x0801, {3, 4, 5}}});
  // One data bit of the damaged file's last byte but eight: its checksum fails.
  const std::size_t bit = damaged.size() / 2;
  damaged[bit] = damaged[bit] == 392 ? 600 : 392;
  encode::PulseTrain gap;
  gap.Gap(encode::k_gap_between_files_seconds);
  one.insert(one.end(), gap.cycles().begin(), gap.cycles().end());
  one.insert(one.end(), damaged.begin(), damaged.end());
  const fs::path folder =
      fs::temp_directory_path() / ("nastro-serve-names-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "in");
  encode::WriteTap(folder / "in" / "one.tap", one);
  encode::WriteTap(folder / "in" / "ONE.tap",
                   encode::EncodeTape("chiocciola", std::vector{named("GAME", 6)}));

  const std::string command = std::string(NASTRO_COMMAND) + " extract -q --speed 1 '" +
                              (folder / "in" / "one.tap").string() + "' '" +
                              (folder / "in" / "ONE.tap").string() + "' -o '" +
                              (folder / "out").string() + "'";
  ASSERT_NE(std::system(command.c_str()), -1);
  const std::map<std::string, std::string> written = FilesBelow(folder / "out");

  const std::string id = Created(Upload({{"one.tap", ReadAll(folder / "in" / "one.tap")},
                                         {"ONE.tap", ReadAll(folder / "in" / "ONE.tap")}},
                                        {{"Origin", m_origin}}));
  fs::remove_all(folder);
  std::vector<std::string> downloads;
  for (const auto& [event, data] : Events(id)) {
    if (event != "tape") continue;
    for (const auto& file : data["files"]) downloads.push_back(file["download"]);
  }
  const auto zip = m_client->Get("/api/runs/" + id + "/zip");
  ASSERT_TRUE(zip);
  const std::map<std::string, std::string> zipped = ZipEntries(zip->body);

  std::vector<std::string> paths;
  paths.reserve(zipped.size());
  for (const auto& [path, bytes] : zipped) paths.push_back(path);
  EXPECT_EQ(paths,
            (std::vector<std::string>{"ONE~2/GAME (loader).prg", "ONE~2/GAME.prg", "one/A.bad.prg",
                                      "one/A~2.bad.prg", "one/one-03.prg"}));
  EXPECT_EQ(zipped, written);
  // A single download is named as the command names the file.
  EXPECT_EQ(downloads, (std::vector<std::string>{"A.bad.prg", "A~2.bad.prg", "one-03.prg",
                                                 "GAME (loader).prg", "GAME.prg"}));
}
#endif

// A long tape (a quarter of an hour of Com 64), cancelled as soon as it is posted: the run
// ends marked cancelled, without the files it had not reached.
TEST_F(ServerTest, CancelStopsTheRun) {
  const std::string id = Created(Upload({{"long.tap", LongTape()}}, {{"Origin", m_origin}}));
  ASSERT_FALSE(id.empty());
  const auto cancelled =
      m_client->Post("/api/runs/" + id + "/cancel", {{"Origin", m_origin}}, "", "text/plain");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, 202);

  const auto events = Events(id);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "done");
  EXPECT_TRUE(events.back().second["cancelled"].get<bool>());
  EXPECT_LT(events.back().second["files"].get<std::size_t>(), 8U);
}

// Past the running limit a new run is refused; past the kept limit the oldest finished run
// makes room.
TEST_F(ServerTest, RunsBeyondTheLimitsAreRefusedOrMakeRoom) {
  StopServer();
  RegistryLimits limits;
  limits.max_running = 1;
  limits.max_kept = 2;
  Start(limits);
  const httplib::Headers origin = {{"Origin", m_origin}};
  const std::string example = ReadAll(fs::path(NASTRO_SOURCE_DIR) / "examples" / "example.tap");

  const std::string first = Created(Upload({{"long.tap", LongTape()}}, origin));
  const auto busy = Upload({{"example.tap", example}}, origin);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, "busy: 1 run is still working; wait for one to finish, or cancel one\n");
  m_client->Post("/api/runs/" + first + "/cancel", origin, "", "text/plain");
  Events(first);

  const std::string second = Created(Upload({{"example.tap", example}}, origin));
  Events(second);
  EXPECT_EQ(m_client->Get("/api/runs/" + first + "/events")->status, 200);
  const std::string third = Created(Upload({{"example.tap", example}}, origin));
  Events(third);
  EXPECT_EQ(m_client->Get("/api/runs/" + first + "/events")->status, 404);
  EXPECT_EQ(m_client->Get("/api/runs/" + second + "/zip")->status, 200);
}

}  // namespace
}  // namespace nastro::serve

namespace nastro::serve {
namespace {

// A client that keeps a connection in its own hands: it sends an upload's head and as
// much of its body as it likes, as slowly as it likes.
class SlowClient {
 public:
  SlowClient(int port, std::size_t announced) {
    m_sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(m_sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string part =
        "--XyZ\r\nContent-Disposition: form-data; name=\"tape\"; filename=\"t.tap\"\r\n\r\n";
    const std::string host = "127.0.0.1:" + std::to_string(port);
    Send("POST /api/runs HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
         "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: " +
         std::to_string(announced) + "\r\n\r\n" + part + "C64-TAPE");
  }
  ~SlowClient() { close(m_sock); }
  SlowClient(const SlowClient&) = delete;
  SlowClient& operator=(const SlowClient&) = delete;

  bool Send(const std::string& bytes) {
    return send(m_sock, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Whatever the server has answered so far; true once it has closed the connection.
  bool Closed() {
    std::array<char, 4096> buffer{};
    for (;;) {
      pollfd entry{m_sock, POLLIN, 0};
      if (poll(&entry, 1, 0) <= 0) return false;
      const ssize_t got = recv(m_sock, buffer.data(), buffer.size(), 0);
      if (got <= 0) return true;
      answer.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }
  void Hangup() { shutdown(m_sock, SHUT_RDWR); }

  std::string answer;

 private:
  int m_sock = -1;
};

// Waits for `ready`, trickling a byte to each client every 50 ms meanwhile, for at most
// half a minute.
bool TrickleUntil(const std::vector<SlowClient*>& clients, const std::function<bool()>& ready) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    for (SlowClient* client : clients) client->Send("x");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class ServerLimitsTest : public ServerTest {
 protected:
  void SetUp() override {}

  void Start(std::chrono::milliseconds deadline) {
    ServerLimits limits;
    limits.max_upload_bytes = k_budget;
    limits.max_arriving_uploads = 2;
    limits.request_deadline = deadline;
    m_server = std::make_unique<WebServer>(fs::current_path(),
                                           ChoicesFor(ListPlugins(fs::current_path())), limits);
    m_port = m_server->Bind(0);
    m_thread = std::jthread([this] {
      m_server->Listen();
      m_listened = true;
    });
    m_client = std::make_unique<httplib::Client>("127.0.0.1", m_port);
    m_origin = "http://127.0.0.1:" + std::to_string(m_port);
  }

  static constexpr std::size_t k_budget = 1024 * 1024;
  std::atomic<bool> m_listened{false};
};

// An upload still arriving holds its share of the memory for uploads: another that would
// not fit beside it is refused until it has gone.
TEST_F(ServerLimitsTest, UploadsStillArrivingCountAgainstTheLimit) {
  Start(std::chrono::minutes(1));
  std::unique_ptr<SlowClient> held;
  const std::string tape(400 * 1024, 'x');
  int status = 0;
  std::string body;
  const auto send_second = [&] {
    const auto answer = Upload({{"t.tap", tape}}, {{"Origin", m_origin}});
    status = answer ? answer->status : 0;
    body = answer ? answer->body : "";
  };
  // The held upload must reach the server first: one that the second overtook (and was
  // refused beside it) is sent again.
  ASSERT_TRUE(TrickleUntil({}, [&] {
    if (!held || held->Closed()) {
      held = std::make_unique<SlowClient>(m_port, 700 * 1024);
    } else {
      held->Send("x");
    }
    send_second();
    return status == 503;
  })) << body;
  EXPECT_NE(body.find("busy: the uploads in hand take"), std::string::npos) << body;
  held->Hangup();
  EXPECT_TRUE(TrickleUntil({}, [&] {
    send_second();
    return status == 201;
  })) << body;
}

// Uploads that trickle in meet the request deadline; those beyond the number that may
// arrive at once are refused at once; the page's other requests are answered meanwhile.
TEST_F(ServerLimitsTest, TricklingUploadsMeetTheirDeadlineAndStarveNothing) {
  Start(std::chrono::seconds(3));
  SlowClient first(m_port, 100 * 1024);
  SlowClient second(m_port, 100 * 1024);
  SlowClient third(m_port, 100 * 1024);
  const std::vector<SlowClient*> clients = {&first, &second, &third};
  // Whichever came last to the server is refused at once.
  SlowClient* refused = nullptr;
  ASSERT_TRUE(TrickleUntil(clients, [&] {
    for (SlowClient* client : clients) {
      if (client->Closed() && client->answer.starts_with("HTTP/1.1 503")) refused = client;
    }
    return refused != nullptr;
  }));
  EXPECT_NE(refused->answer.find("uploads are arriving"), std::string::npos) << refused->answer;
  const auto page = m_client->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_TRUE(
      TrickleUntil(clients, [&] { return first.Closed() && second.Closed() && third.Closed(); }));
}

// Stopping (Ctrl-C) ends the server at once, even with an upload still trickling in.
TEST_F(ServerLimitsTest, StopDoesNotWaitForSlowClients) {
  Start(std::chrono::minutes(10));
  SlowClient slow(m_port, 100 * 1024);
  ASSERT_TRUE(TrickleUntil({&slow}, [&] {
    const auto setup = m_client->Get("/api/setup");
    return setup && setup->status == 200;
  }));
  std::jthread stopper([this] { m_server->Stop(); });
  EXPECT_TRUE(TrickleUntil({&slow}, [&] { return m_listened.load(); }));
}

// A request for many ranges of a download gets the body once, not once a range.
TEST_F(ServerLimitsTest, ManyRangesGetTheBodyOnce) {
  Start(std::chrono::minutes(1));
  const std::string example = ReadAll(fs::path(NASTRO_SOURCE_DIR) / "examples" / "example.tap");
  const std::string id = Created(Upload({{"example.tap", example}}, {{"Origin", m_origin}}));
  ASSERT_FALSE(id.empty());
  Events(id);
  const auto whole = m_client->Get("/api/runs/" + id + "/zip");
  ASSERT_TRUE(whole);
  std::string ranges = "bytes=0-";
  for (int i = 1; i < 2000; ++i) ranges += ",0-";
  const auto many = m_client->Get("/api/runs/" + id + "/zip", {{"Range", ranges}});
  ASSERT_TRUE(many);
  EXPECT_EQ(many->body, whole->body);
  const auto one = m_client->Get("/api/runs/" + id + "/zip", {{"Range", "bytes=0-9"}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, 206);
  EXPECT_EQ(one->body, whole->body.substr(0, 10));
}

}  // namespace
}  // namespace nastro::serve
