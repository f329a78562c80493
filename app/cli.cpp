/*
 * Turns the process arguments into a CommandLine and runs the one-shot tasks among them.
 * RunCommandLine strips a leading --config first, then dispatches at most one option, and the
 * helper it picks returns the status stored in exit_status. When exit_status stays unset, no task
 * was asked for and the caller goes on with config_path. Results are printed to standard output
 * and complaints about arguments or failures to standard error, so the two can be redirected
 * apart.
 */
#include "app/cli.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/start_checks.h"
#include "generated/version.h"
#include "pkg/config/config.h"
#include "pkg/photostore/options.h"
#include "pkg/photostore/store.h"
#include "pkg/photostore/upload.h"
#include "platform/graphql/transport/trusted.h"

namespace app {

namespace {

constexpr std::string_view kUsage =
    "usage: server [--config PATH] [--help | --version | --check-config | --hash-documents DIR |\n"
    "              --upload-photos]\n"
    "\n"
    "Without arguments: reads config.yaml (or config.json, .toml, .yml, ...) in the working\n"
    "directory, connects to the database and serves HTTP on the port in PORT (8080 when unset),\n"
    "on the address in listenAddr (every interface when unset).\n"
    "\n"
    "  --config PATH   read this configuration file, whatever its name (or search this folder)\n"
    "                  instead of the working directory's\n"
    "  --help          this text\n"
    "  --version       version and git commit of this build\n"
    "  --check-config  run the checks start-up runs, one line per check (ok, warn or FAIL): the\n"
    "                  configuration file and its keys, the token secret, the addresses to\n"
    "                  listen on (bound and released), the trusted documents, the key file, the\n"
    "                  photo folders (or the photo bucket) and the database; exit status 0 when\n"
    "                  none fails, else the\n"
    "                  status start-up would end with (78: the configuration must change,\n"
    "                  2: the database, 1: an address in use), or 1 when start-up would serve\n"
    "                  although a check failed\n"
    "  --hash-documents DIR\n"
    "                  the trusted documents file (for the key trustedDocuments) on standard\n"
    "                  output: the SHA-256 of every .graphql file below DIR with its text\n"
    "  --upload-photos copy the photo folders into the bucket of photoStore s3, under the keys\n"
    "                  the photo route asks for; photos already there are skipped, so it can be\n"
    "                  run again to finish or to catch up; exit status 0 when nothing failed\n"
    "\n"
    "Every configuration key can be overridden by the environment variable of the same name in\n"
    "upper case (DBHOST, DBPORT, ...). Log entries go to standard error. See README.md.\n";

// One line per check, on standard output so that deploy scripts can keep it apart from the log.
int CheckConfig(const std::string& config_path) {
  StartChecks checks = RunStartChecks(config_path);
  for (const CheckLine& line : checks.lines) {
    const char* verdict = line.verdict == CheckLine::Verdict::kOk     ? "ok"
                          : line.verdict == CheckLine::Verdict::kWarn ? "warn"
                                                                      : "FAIL";
    // The verdict is padded to four columns, so the text after "ok" starts in the same column as
    // the text after "FAIL".
    std::printf("%-4s %s: %s\n", verdict, line.what.c_str(), line.detail.c_str());
  }
  if (!checks.Failed()) return 0;
  // A failed check can come with status 0, when start-up would serve in spite of it. That case is
  // turned into 1, so a script does not read a printed FAIL as success.
  const int status = checks.ExitStatus();
  return status != 0 ? status : 1;
}

// Each step needs the one before it: the configuration, the options read from it, the store opened
// with them, and its bucket. A failure in any of these returns kExitConfig before a photo is
// copied, while a copy that ran but was not clean returns 1.
int UploadPhotos(const std::string& config_path) {
  if (platform::MaybeError err = pkg::config::Load(config_path)) {
    std::fprintf(stderr, "server: %s\n", err->message.c_str());
    return kExitConfig;
  }
  platform::Result<ServerOptions> options = ReadServerOptions();
  if (options.error) {
    std::fprintf(stderr, "server: %s\n", options.error->message.c_str());
    return kExitConfig;
  }
  const pkg::photostore::Options& store = options.value->photo_store;
  platform::Result<pkg::photostore::Store> photos = pkg::photostore::Store::Open(store, {});
  if (photos.error) {
    std::fprintf(stderr, "server: photo store: %s\n", photos.error->message.c_str());
    return kExitConfig;
  }
  platform::s3::Client* bucket = photos.value->bucket();
  // A store can open without error and still have no bucket; there is then nothing to upload into.
  if (bucket == nullptr) {
    std::fprintf(stderr, "server: --upload-photos needs photoStore: s3 and its bucket settings\n");
    return kExitConfig;
  }
  const std::vector<pkg::photostore::UploadSource> sources = pkg::photostore::UploadSources();
  for (const auto& s : sources) {
    std::printf("upload-photos: %s %s -> %s\n", s.setting.c_str(), s.value.c_str(), s.prefix.c_str());
  }
  std::printf("upload-photos: into %s\n", pkg::photostore::Describe(store).c_str());
  // Standard output is usually block-buffered when it is a file or a pipe, so without this flush
  // the plan above could stay unseen while a long copy runs.
  std::fflush(stdout);
  const pkg::photostore::UploadTotals t = pkg::photostore::Upload(*bucket, sources, stdout);
  // The casts make each argument match %llu whatever integer type the totals use; a mismatch in a
  // variadic call is undefined behaviour.
  std::printf(
      "upload-photos: done: %llu photos, %llu uploaded (%llu bytes), %llu already there, %llu conflicts, "
      "%llu failed, %llu ignored\n",
      static_cast<unsigned long long>(t.files), static_cast<unsigned long long>(t.uploaded),
      static_cast<unsigned long long>(t.bytes), static_cast<unsigned long long>(t.present),
      static_cast<unsigned long long>(t.conflicts), static_cast<unsigned long long>(t.failed),
      static_cast<unsigned long long>(t.ignored));
  // Conflicts count against the run just as failures do, but photos already there and ignored
  // files do not: 3 uploaded and 7 present gives 0, and a single conflict gives 1.
  return t.failed == 0 && t.conflicts == 0 ? 0 : 1;
}

int HashDocuments(const char* folder) {
  platform::Result<std::string> json = platform::graphql::transport::TrustedDocumentsJson(folder);
  if (json.error) {
    std::fprintf(stderr, "server: %s\n", json.error->message.c_str());
    return 1;
  }
  std::fputs(json.value->c_str(), stdout);
  return 0;
}

}  // namespace

CommandLine RunCommandLine(int argc, char** argv) {
  CommandLine cli;
  // Skips the program name, so argc must be at least 1. The views point into argv and copy
  // nothing.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // --config PATH (or --config=PATH) comes first and goes with any of the others.
  if (!args.empty() && (args[0] == "--config" || args[0].starts_with("--config="))) {
    const bool separate = args[0] == "--config";
    // A trailing --config without a path leaves config_path empty, as "--config=" does, so the one
    // check below covers both forms.
    if (separate && args.size() > 1) cli.config_path = args[1];
    if (!separate) cli.config_path = args[0].substr(std::string_view("--config=").size());
    if (cli.config_path.empty()) {
      std::fprintf(stderr, "server: --config takes the path of a configuration file; see server --help\n");
      cli.exit_status = 2;
      return cli;
    }
    // Drops two arguments for "--config a.yaml" and one for "--config=a.yaml", leaving the option
    // at args[0]. The separate form with its path absent has already returned above, so two
    // elements exist here.
    args.erase(args.begin(), args.begin() + (separate ? 2 : 1));
  }
  // Returns with exit_status unset, which tells the caller to start the server.
  if (args.empty()) return cli;

  const std::string_view arg = args[0];
  // 2 stands for wrong usage: the branches that merely print a complaint leave it unchanged.
  int status = 2;
  // Tested before the argument count below because this option takes an operand, which that test
  // would reject as a second option.
  if (arg == "--hash-documents") {
    if (args.size() != 2) {
      std::fprintf(stderr, "server: --hash-documents takes one folder; see server --help\n");
    } else {
      status = HashDocuments(std::string(args[1]).c_str());
    }
  } else if (args.size() > 1) {
    std::fprintf(stderr, "server: one option at a time (besides --config); see server --help\n");
  } else if (arg == "--help" || arg == "-h") {
    // Passing data() to fputs works because kUsage views a whole string literal, whose terminating
    // zero follows the text; a substring view would not do.
    std::fputs(kUsage.data(), stdout);
    status = 0;
  } else if (arg == "--version") {
    std::printf("server %s (commit %s)\n", ABSENSI_VERSION, ABSENSI_COMMIT);
    status = 0;
  } else if (arg == "--check-config") {
    status = CheckConfig(cli.config_path);
  } else if (arg == "--upload-photos") {
    status = UploadPhotos(cli.config_path);
  } else {
    std::fprintf(stderr, "server: unknown option \"%s\"; see server --help\n", std::string(arg).c_str());
  }
  // Writes out buffered results here, so that they do not depend on how the caller ends the
  // process.
  std::fflush(stdout);
  cli.exit_status = status;
  return cli;
}

}  // namespace app
