/*
 * Checks how requests are routed and answered, by calling the handler in-process with no socket. A
 * request is built from a method and a raw target, passed to serve() or dispatch(), and the
 * returned Response is compared with a table row. The fixture gives each test its own temporary
 * site and download folders and one Server, whose LAN flag and the presence of a site folder
 * decide which routes exist. The later tests use dispatch(), whose Job is called with false to
 * answer without waiting and with true when it may wait for the world lock. The last test needs no
 * server and checks the route table itself.
 */
#include "main/router.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "main/request_handler.h"

#include "../test_files.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Fills target with the raw text and path with its decoded form without the query, so tests can
// tell which of the two the code used. For "/%61ssets/app.js", 0x61 is 'a', so path becomes
// "/assets/app.js" while target keeps the escape.
Request makeRequest(std::string method, std::string target) {
  Request r;
  r.method = std::move(method);
  r.target = target;
  // Without a '?', find() returns npos and substr() keeps the whole target.
  std::string raw = target.substr(0, target.find('?'));
  for (size_t i = 0; i < raw.size(); ++i) {
    // An escape is decoded only when two characters follow the '%'; a shorter tail such as "%4" is
    // copied as it stands. Those characters must be hex digits, since std::stoi throws when it
    // finds no digit to convert.
    if (raw[i] == '%' && i + 2 < raw.size()) {
      r.path += char(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      // Skips the two digits; the loop's own ++i steps past the '%'.
      i += 2;
    } else {
      r.path += raw[i];
    }
  }
  r.peer = "127.0.0.1:40000";
  return r;
}

using testing::writeFile;

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testing::makeTempFolder("orvane-router-");
    // This has to come before the writes: with an empty root the paths below would be relative and
    // the files would land in the working directory. A fatal failure here also keeps the test body
    // from running.
    ASSERT_FALSE(root.empty());
    writeFile(root / "site/index.html", "<p>home</p>");
    writeFile(root / "site/admin.html", "<p>admin</p>");
    writeFile(root / "site/assets/app.js", "let a = 1;");
    writeFile(root / "dl/The-Orvane-Windows.zip", "zipdata");
    writeFile(root / "dl/The-Orvane-Android.apk", "apkdata");
    writeFile(root / "dl/SHA256SUMS.txt", "sums");
    // Present on disk but not offered for download, so the 404 expected for it shows that the name
    // is refused, not that the file is missing.
    writeFile(root / "dl/other.txt", "secret");
  }
  void TearDown() override { fs::remove_all(root); }

  // Sets the mode on the fixture's single server before building the handler, so each call
  // overwrites the mode of the one before. The download folder is passed even without a site, so a
  // 404 for a download then comes from routing and not from a missing folder.
  Handler handler(bool lan, bool withSite) {
    server.lan = lan;
    return Handler(server, withSite ? (root / "site").string() : "", (root / "dl").string());
  }

  fs::path root;
  Server server;
};

TEST_F(RouterTest, RoutesDependOnLanModeAndSiteFolder) {
  struct Case {
    const char* label;
    bool lan, site;
    const char* method;
    const char* target;
    int status;
  };
  // The 401 rows carry no token: 401 proves that the route exists and asks for a session, where
  // 404 would mean it is not offered at all. The admin chat shows both, 404 in LAN mode and 401
  // outside it.
  const Case cases[] = {
      {"lan with site: root gone", true, true, "GET", "/", 404},
      {"lan with site: admin page gone", true, true, "GET", "/admin", 404},
      {"lan with site: admin api gone", true, true, "GET", "/api/admin", 404},
      {"lan with site: assets gone", true, true, "GET", "/assets/app.js", 404},
      {"lan with site: downloads gone", true, true, "GET", "/downloads/SHA256SUMS.txt", 404},
      {"lan with site: status works", true, true, "GET", "/api/status", 200},
      {"lan with site: rules document works", true, true, "GET", "/api/rules", 200},
      {"lan with site: news asks for a session", true, true, "GET", "/api/news", 401},
      {"lan with site: directory asks for a session", true, true, "GET", "/api/players", 401},
      {"lan with site: chat asks for a session", true, true, "GET", "/api/chat", 401},
      {"lan with site: admin chat gone", true, true, "GET", "/api/admin/chat", 404},
      {"admin chat asks for an administrator", false, false, "GET", "/api/admin/chat", 401},
      {"no site: root gone", false, false, "GET", "/", 404},
      {"no site: downloads gone", false, false, "GET", "/downloads/SHA256SUMS.txt", 404},
      {"site: root page", false, true, "GET", "/", 200},
      {"site: admin page", false, true, "GET", "/admin", 200},
      {"site: asset", false, true, "GET", "/assets/app.js", 200},
      {"site: escaped asset segment", false, true, "GET", "/%61ssets/app.js", 200},
      {"site: missing asset", false, true, "GET", "/assets/none.js", 404},
      {"site: index.html is not the root route", false, true, "GET", "/index.html", 404},
      {"site: other download name", false, true, "GET", "/downloads/other.txt", 404},
      {"site: download", false, true, "GET", "/downloads/The-Orvane-Android.apk", 200},
      {"site: head of a GET route", false, true, "HEAD", "/", 200},
      {"unknown path", false, true, "GET", "/nothing", 404},
      {"status with trailing slash", false, true, "GET", "/api/status/", 404},
  };
  for (const auto& c : cases) {
    Handler h = handler(c.lan, c.site);
    Response r = h.serve(makeRequest(c.method, c.target));
    EXPECT_EQ(r.status, c.status) << c.label;
    // Checked on the error rows too, because the header must not depend on a route having matched.
    EXPECT_EQ(r.get("X-Frame-Options"), "DENY") << c.label;
  }
}

TEST_F(RouterTest, AdminApiIsRoutedWithoutSiteOutsideLan) {
  Handler h = handler(false, false);
  Response r = h.serve(makeRequest("GET", "/api/admin"));
  // The request has no session, so the test pins only that path and method are routed and leaves
  // the exact refusal open.
  EXPECT_NE(r.status, 404);
  EXPECT_NE(r.status, 405);
}

TEST_F(RouterTest, EveryAnswerCarriesTheSecurityHeaders) {
  Handler h = handler(false, true);
  // One target for each way an answer arises: an API route, an unknown path, a file from the site
  // folder and an unclean path.
  for (const char* target : {"/api/status", "/nothing", "/assets/app.js", "//x"}) {
    Response r = h.serve(makeRequest("GET", target));
    EXPECT_EQ(r.get("X-Content-Type-Options"), "nosniff") << target;
    EXPECT_EQ(r.get("X-Frame-Options"), "DENY") << target;
    EXPECT_EQ(r.get("Referrer-Policy"), "no-referrer") << target;
    EXPECT_EQ(r.get("Content-Security-Policy"),
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
              "font-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'")
        << target;
  }
}

TEST_F(RouterTest, NotFoundAndMethodNotAllowedAnswers) {
  Handler h = handler(false, true);
  Response nf = h.serve(makeRequest("GET", "/nothing"));
  EXPECT_EQ(nf.body, "404 page not found\n");
  EXPECT_EQ(nf.get("Content-Type"), "text/plain; charset=utf-8");

  struct Case {
    const char* method;
    const char* target;
    const char* allow;
  };
  // Allow lists what the path accepts, with HEAD following from GET: "/api/admin" takes GET and
  // POST and so reports three methods, while "/api/login" takes POST alone and refuses HEAD. POST
  // to "/assets" gets 405, although GET on the same path is redirected to "/assets/".
  const Case cases[] = {
      {"POST", "/api/status", "GET, HEAD"},
      {"PUT", "/api/admin", "GET, HEAD, POST"},
      {"GET", "/api/state", "POST"},
      {"HEAD", "/api/login", "POST"},
      {"POST", "/assets/app.js", "GET, HEAD"},
      {"POST", "/assets", "GET, HEAD"},
      {"DELETE", "/", "GET, HEAD"},
  };
  for (const auto& c : cases) {
    Response r = h.serve(makeRequest(c.method, c.target));
    EXPECT_EQ(r.status, 405) << c.method << " " << c.target;
    EXPECT_EQ(r.get("Allow"), c.allow) << c.method << " " << c.target;
    // This holds for the HEAD row as well, since the Response keeps its body whatever the method.
    EXPECT_EQ(r.body, "Method Not Allowed\n");
    EXPECT_EQ(r.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.get("Referrer-Policy"), "no-referrer");
  }
}

TEST_F(RouterTest, HeadAnswersLikeGetWithTheBodyLeftInPlace) {
  Handler h = handler(false, true);
  Response get = h.serve(makeRequest("GET", "/api/status"));
  Response head = h.serve(makeRequest("HEAD", "/api/status"));
  EXPECT_EQ(head.status, 200);
  // The two bodies can be compared exactly because nothing changes the server between the calls.
  EXPECT_EQ(head.body, get.body);
}

TEST_F(RouterTest, UncleanPathsAreRedirected) {
  Handler h = handler(false, true);
  struct Case {
    const char* method;
    const char* target;
    const char* location;
  };
  // Cleaning comes before route lookup, so "/nothing//here/" is redirected although no route
  // matches it. Location is built from the raw target: "/x/./%7e%2F" decodes to "/x/./~/", yet the
  // answer must be "/x/%7e%2F", with the escaped slash still escaped. Only a character that may
  // not stand in a URL, like the space in "a b", gains an escape. The query is carried over
  // unchanged.
  const Case cases[] = {
      {"GET", "//api/status", "/api/status"},
      {"GET", "/api/./status?a=1&b", "/api/status?a=1&b"},
      {"GET", "/x/../api/status", "/api/status"},
      {"GET", "/api/status/.", "/api/status"},
      {"GET", "/assets", "/assets/"},
      {"GET", "/assets?v=2", "/assets/?v=2"},
      {"GET", "/nothing//here/", "/nothing/here/"},
      {"POST", "/api//state", "/api/state"},
      // The client's own escapes are kept, never escaped a second time.
      {"GET", "/a%25b//c", "/a%25b/c"},
      {"GET", "/assets/./a%20b.js", "/assets/a%20b.js"},
      {"GET", "/x/./%7e%2F", "/x/%7e%2F"},
      {"GET", "/x/./a b", "/x/a%20b"},
  };
  for (const auto& c : cases) {
    Response r = h.serve(makeRequest(c.method, c.target));
    EXPECT_EQ(r.status, 301) << c.target;
    EXPECT_EQ(r.get("Location"), c.location) << c.target;
    EXPECT_EQ(r.get("X-Frame-Options"), "DENY") << c.target;
  }
  Response get = h.serve(makeRequest("GET", "/api/./status?a=1&b"));
  // The '&' of the query is escaped in the HTML body only; the Location header carries it as it
  // is.
  EXPECT_EQ(get.body, "<a href=\"/api/status?a=1&amp;b\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(get.get("Content-Type"), "text/html; charset=utf-8");
  Response post = h.serve(makeRequest("POST", "/api//state"));
  // A redirected POST gets neither a body nor a Content-Type, unlike the GET above.
  EXPECT_EQ(post.body, "");
  EXPECT_EQ(post.get("Content-Type"), "");
}

TEST_F(RouterTest, DownloadsAreAttachmentsWithoutWriteDeadline) {
  Handler h = handler(false, true);
  // Walks the server's own list, so a name added there also needs a file in SetUp, or its 200
  // cannot be met.
  for (std::string_view name : kDownloadNames) {
    Response r = h.serve(makeRequest("GET", "/downloads/" + std::string(name)));
    EXPECT_EQ(r.status, 200) << name;
    EXPECT_EQ(r.get("Content-Disposition"), "attachment; filename=\"" + std::string(name) + "\"");
    EXPECT_TRUE(r.noWriteDeadline);
    EXPECT_EQ(fs::path(r.filePath).filename(), name);
  }
  Response apk = h.serve(makeRequest("GET", "/downloads/The-Orvane-Android.apk"));
  EXPECT_EQ(apk.get("Content-Type"), "application/vnd.android.package-archive");
}

TEST_F(RouterTest, OnlyWorkThatNeedsNoWaitingIsAnsweredOnTheSpot) {
  Handler h = handler(false, true);
  // Every row sends this token, so a declined job is declined for its kind of work and not for
  // lack of a session.
  server.sessions["tok"] = session{"ann", server.now() + std::chrono::hours(1)};
  server.world.Players["ann"].Login = "ann";
  struct Case {
    const char* label;
    const char* method;
    const char* target;
    // Whether job(false) returns a Response; an empty optional means the job declined and has to
    // be run again where waiting is allowed.
    bool onTheSpot;
    bool serial;  // on the pool, in turn with the others that only wait for the world lock
  };
  // The two flags are independent. Status is both: answered at once while the lock is free, and
  // queued in turn when it is not. A login is neither, as hashing would hold up the jobs waiting
  // their turn.
  const Case cases[] = {
      {"status while the lock is free", "GET", "/api/status", true, true},
      {"head of status", "HEAD", "/api/status", true, true},
      {"the rules document", "GET", "/api/rules", true, false},
      {"news while the lock is free", "GET", "/api/news", true, true},
      {"the chat's cursor while the lock is free", "GET", "/api/chat?since=0", true, true},
      {"the directory, which is large", "GET", "/api/players", false, true},
      {"a poll", "POST", "/api/state", false, true},
      {"an action", "POST", "/api/action", false, true},
      {"a login, which hashes a password", "POST", "/api/login", false, false},
      {"a registration, which hashes one too", "POST", "/api/register", false, false},
      {"a logout", "POST", "/api/logout", false, true},
      {"head of the admin view", "HEAD", "/api/admin", false, true},
      {"an admin action, with its step before the lock", "POST", "/api/admin", false, false},
      {"an asset", "GET", "/assets/app.js", true, false},
      {"the root page", "GET", "/", true, false},
      {"a download", "GET", "/downloads/SHA256SUMS.txt", true, false},
      {"405 on the status path", "POST", "/api/status", true, false},
      {"a redirect to the status path", "GET", "//api/status", true, false},
      {"404", "GET", "/nothing", true, false},
  };
  for (const auto& c : cases) {
    Request req = makeRequest(c.method, c.target);
    req.headers.emplace_back("Authorization", "Bearer tok");
    req.body = "{}";
    Job job = h.dispatch(req);
    // The flag is set by dispatch() and can be read before the job runs, which lets a caller
    // choose the queue first.
    EXPECT_EQ(job.serial, c.serial) << c.label;
    std::optional<Response> r = job(false);
    EXPECT_EQ(r.has_value(), c.onTheSpot) << c.label;
    if (r) {
      EXPECT_EQ(r->get("X-Frame-Options"), "DENY") << c.label;
    }
  }
  // Declining left no trace: the poll's session lookup, which counts requests, never ran.
  EXPECT_TRUE(server.gameLimits.empty());
}

TEST_F(RouterTest, StatusWaitsForTheLockOnlyOnThePool) {
  Handler h = handler(false, false);
  Request req = makeRequest("GET", "/api/status");
  Job job = h.dispatch(req);
  // The first promise tells this thread that the lock is really held; the second keeps it held
  // until the declined call has been checked. Without them, job(false) could run before the holder
  // locks and succeed.
  std::promise<void> taken, release;
  std::thread holder([&] {
    Lock lock(server.mu);
    taken.set_value();
    release.get_future().wait();
  });
  taken.get_future().wait();
  EXPECT_FALSE(job(false).has_value());
  release.set_value();
  // Joined before the ASSERT below, which returns from the test on failure; destroying a thread
  // that is still joinable ends the whole program.
  holder.join();
  // The same job is called a second time, so declining must leave it fit to run again.
  std::optional<Response> r = job(true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body,
            "{\"chunkSize\":16,\"lan\":false,\"multiplayer\":true,\"players\":0,\"version\":\"0.2.0\","
            "\"worldSize\":2500}\n");
  EXPECT_EQ(r->get("X-Frame-Options"), "DENY");
}

// A row that broke these would wait on an I/O thread or look a session up without the lock.
TEST(RouteTable, RowsKeepTheirPolicyConsistent) {
  // Each check is an implication written as "not A, or B", so a row without the property on the
  // left passes untouched.
  for (const Route& row : routeTable()) {
    std::string label = std::string(row.method) + " " + std::string(row.pattern);
    EXPECT_TRUE(row.session == Session::None || row.locked) << label;
    // A step that runs before the lock is allowed only on the pool, as with the admin action,
    // which is never answered on the spot.
    EXPECT_TRUE(!row.hasBefore() || row.runs == Runs::Pool) << label;
    // A locked row may still use IoWhenLockFree, since it declines when the lock is taken instead
    // of waiting for it.
    EXPECT_TRUE(!row.locked || row.runs != Runs::IoThread) << label;
    EXPECT_TRUE(row.runs != Runs::IoWhenLockFree || !row.decodesBody()) << label;
  }
}

}  // namespace
}  // namespace orvane
