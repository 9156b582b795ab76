/*
 * Checks how files under a site folder are turned into HTTP answers. The fixture builds a small
 * site in a temporary folder, gives the files it writes one fixed modification time, and passes
 * requests straight to serveFile without a network. The answer names a file with an offset and a
 * length instead of holding the bytes, so the tests check which file and which span would be sent.
 * Further tests cover the helpers for content types and HTTP dates on their own.
 */
#include "main/static_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../test_files.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMtime = 1'700'000'000;  // Tue, 14 Nov 2023 22:13:20 GMT
// Must name the same second as kMtime: the tests send it as a condition and also expect it back as
// Last-Modified.
constexpr const char* kMtimeText = "Tue, 14 Nov 2023 22:13:20 GMT";

class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    base = testing::makeTempFolder("orvane-static-");
    ASSERT_FALSE(base.empty());
    // The site is one level below the temporary folder, so secret.txt can lie beside it: a real
    // file that a climbing path would reach.
    site = base / "site";
    write(site / "assets/data.bin", "0123456789");
    write(base / "secret.txt", "do not serve");
    fs::create_directories(site / "assets/sub");
    write(site / "assets/sub/index.html", "<p>sub</p>");
    // These names hold characters with a meaning in HTML or in URLs, for the listing and redirect
    // tests. The file names need a file system that allows quotes, '?' and ':'.
    fs::create_directories(site / "assets/list/<b>&dir");
    write(site / "assets/list/a \"q\"?.txt", "x");
    write(site / "assets/list/c:d", "x");
    write(site / "assets/list/z.txt", "x");
    fs::create_directories(site / "assets/a b%");
    write(site / "assets/c d.txt", "x");
  }
  void TearDown() override { fs::remove_all(base); }

  void write(const fs::path& p, const std::string& text) {
    testing::writeFile(p, text);
    // The first entry is the access time and the second the modification time. Whole seconds match
    // the resolution of HTTP dates, so equality with kMtimeText is exact.
    struct timespec times[2] = {{kMtime, 0}, {kMtime, 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
  }

  // An asset request as the router hands it over: the whole path is looked up under the site.
  Response get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {},
               std::string method = "GET") {
    Request r;
    r.method = std::move(method);
    r.target = r.path = path;
    r.headers = std::move(headers);
    return serveFile(r, site.string(), cleanSlashPath(path), true);
  }

  fs::path base, site;
};

TEST_F(StaticFiles, WholeFileAnswer) {
  Response r = get("/assets/data.bin");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(fs::path(r.filePath), site / "assets/data.bin");
  EXPECT_EQ(r.fileOffset, 0u);
  EXPECT_EQ(r.fileLength, 10u);
  EXPECT_EQ(r.get("Last-Modified"), kMtimeText);
  EXPECT_EQ(r.get("Accept-Ranges"), "bytes");
  // The .bin ending decides nothing here, so the type comes from the content, ten digits that read
  // as plain text.
  EXPECT_EQ(r.get("Content-Type"), "text/plain; charset=utf-8");  // sniffed
}

TEST_F(StaticFiles, ByteRanges) {
  struct Case {
    const char* label;
    const char* range;
    int status;
    // Offset and length are compared for 200 and 206 alone; the zeros in the 416 rows are fillers.
    uint64_t offset, length;
    const char* contentRange;
  };
  // With ten bytes, "bytes=7-" gives 10 - 7 = 3 bytes from offset 7, and "bytes=-4" starts at 10 -
  // 4 = 6. Ends and suffixes past the file are cut to its size, even when the number does not fit
  // 64 bits, while a start at or past the end gives 416. An empty contentRange means that the
  // header is absent, as for the reversed range.
  const Case cases[] = {
      {"first bytes", "bytes=0-3", 206, 0, 4, "bytes 0-3/10"},
      {"open end", "bytes=7-", 206, 7, 3, "bytes 7-9/10"},
      {"suffix", "bytes=-4", 206, 6, 4, "bytes 6-9/10"},
      {"suffix longer than file", "bytes=-40", 206, 0, 10, "bytes 0-9/10"},
      {"end past file", "bytes=8-100", 206, 8, 2, "bytes 8-9/10"},
      {"start past file", "bytes=10-", 416, 0, 0, "bytes */10"},
      {"reversed", "bytes=5-2", 416, 0, 0, ""},
      {"other unit is ignored", "items=0-1", 200, 0, 10, ""},
      {"no unit is ignored", "0-1", 200, 0, 10, ""},
      {"unit in capitals", "Bytes=0-3", 206, 0, 4, "bytes 0-3/10"},
      {"end past any file", "bytes=0-99999999999999999999999", 206, 0, 10, "bytes 0-9/10"},
      {"suffix past any file", "bytes=-99999999999999999999999", 206, 0, 10, "bytes 0-9/10"},
      {"start past any file", "bytes=99999999999999999999999-", 416, 0, 0, "bytes */10"},
      {"several ranges answered whole", "bytes=0-1,4-5", 200, 0, 10, ""},
  };
  for (const auto& c : cases) {
    Response r = get("/assets/data.bin", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.get("Content-Range"), c.contentRange) << c.label;
    if (c.status == 416) {
      // A refused range must not name a file, or its bytes would go out with the error.
      EXPECT_TRUE(r.filePath.empty()) << c.label;
      continue;
    }
    EXPECT_EQ(r.fileOffset, c.offset) << c.label;
    EXPECT_EQ(r.fileLength, c.length) << c.label;
  }
}

TEST_F(StaticFiles, ConditionalRequests) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // The file counts as unmodified when its time is not later than the given date, so the same
  // second gives 304 and one second earlier gives 200. The answers have no entity tag: "*" matches
  // because the file exists, while a named tag fails If-Match and passes If-None-Match. In the
  // last row the tag decides and the date, which alone would give 304, is ignored.
  const Case cases[] = {
      {"not modified since", {{"If-Modified-Since", kMtimeText}}, 304},
      {"modified since", {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 200},
      {"asctime form", {{"If-Modified-Since", "Tue Nov 14 22:13:20 2023"}}, 304},
      {"rfc850 form", {{"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT"}}, 304},
      {"garbage date ignored", {{"If-Modified-Since", "yesterday"}}, 200},
      {"unmodified since", {{"If-Unmodified-Since", kMtimeText}}, 200},
      {"modified after", {{"If-Unmodified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}}, 412},
      {"if-match star", {{"If-Match", "*"}}, 200},
      {"if-match tag", {{"If-Match", "\"abc\""}}, 412},
      {"if-none-match star", {{"If-None-Match", "*"}}, 304},
      {"if-none-match tag beats date", {{"If-None-Match", "\"x\""}, {"If-Modified-Since", kMtimeText}}, 200},
  };
  for (const auto& c : cases) {
    Response r = get("/assets/data.bin", c.headers);
    EXPECT_EQ(r.status, c.status) << c.label;
    if (c.status != 200) {
      // Neither 304 nor 412 sends the file, so the answer must not name one.
      EXPECT_TRUE(r.filePath.empty()) << c.label;
    }
  }
}

// The gzip form beside a file (its bytes need not be real gzip here: the service never reads
// them) goes to clients that take gzip, and to no one else.
TEST_F(StaticFiles, GzipFormGoesOnlyToClientsThatTakeIt) {
  write(site / "assets/app.js", "export const answer = 42;\n");
  // Both files get the same modification time from write, which is enough for the gzip form to be
  // used. The contents differ in length, 26 bytes against 8, so fileLength shows which one was
  // picked.
  write(site / "assets/app.js.gz", "GZ-BYTES");
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> headers;
    bool gzip;
  };
  // A weight of zero refuses a coding, however many decimals it has, and a weight that cannot be
  // read counts as a refusal too. A star stands for gzip unless gzip is named itself, so
  // "gzip;q=0, *" gets the plain file.
  const Case cases[] = {
      {"no Accept-Encoding", {}, false},
      {"identity", {{"Accept-Encoding", "identity"}}, false},
      {"empty", {{"Accept-Encoding", ""}}, false},
      {"gzip", {{"Accept-Encoding", "gzip"}}, true},
      {"browser list", {{"Accept-Encoding", "gzip, deflate, br, zstd"}}, true},
      {"capitals", {{"Accept-Encoding", "GZIP"}}, true},
      {"x-gzip", {{"Accept-Encoding", "x-gzip"}}, true},
      {"some q", {{"Accept-Encoding", "br;q=1.0, gzip;q=0.5"}}, true},
      {"q zero", {{"Accept-Encoding", "gzip;q=0"}}, false},
      {"q zero with decimals", {{"Accept-Encoding", "gzip; q=0.000"}}, false},
      {"star", {{"Accept-Encoding", "*"}}, true},
      {"star refused", {{"Accept-Encoding", "*;q=0"}}, false},
      {"gzip refused beats star", {{"Accept-Encoding", "gzip;q=0, *"}}, false},
      {"other codings only", {{"Accept-Encoding", "deflate, br"}}, false},
      {"unreadable q", {{"Accept-Encoding", "gzip;q=high"}}, false},
  };
  for (const auto& c : cases) {
    for (const char* method : {"GET", "HEAD"}) {
      Response r = get("/assets/app.js", c.headers, method);
      EXPECT_EQ(r.status, 200) << c.label;
      // Vary is expected on the plain answers as well. Without it a cache could keep the plain or
      // the gzip form and hand it to a client that asked for the other.
      EXPECT_EQ(r.get("Vary"), "Accept-Encoding") << c.label;
      // The type belongs to the script itself, not to the .gz file that carries it;
      // Content-Encoding tells the client about the packing.
      EXPECT_EQ(r.get("Content-Type"), "text/javascript; charset=utf-8") << c.label;
      EXPECT_EQ(r.get("Cache-Control"), "no-cache") << c.label;
      EXPECT_EQ(r.get("Last-Modified"), kMtimeText) << c.label;
      EXPECT_EQ(r.get("Content-Encoding"), c.gzip ? "gzip" : "") << c.label;
      EXPECT_EQ(fs::path(r.filePath), site / (c.gzip ? "assets/app.js.gz" : "assets/app.js"))
          << c.label;
      EXPECT_EQ(r.fileLength, c.gzip ? 8u : 26u) << c.label;
    }
  }
}

TEST_F(StaticFiles, RangesAndConditionsOnTheGzipForm) {
  write(site / "assets/app.js", "export const answer = 42;\n");
  write(site / "assets/app.js.gz", "GZ-BYTES");
  const std::pair<std::string, std::string> gzip = {"Accept-Encoding", "gzip"};

  // A range is of the file's own bytes, whatever the client takes: a piece of a gzip stream
  // cannot be decoded on its own.
  for (const auto& accept : {std::vector<std::pair<std::string, std::string>>{gzip},
                             std::vector<std::pair<std::string, std::string>>{}}) {
    // Works on a copy, so the range is added to both lists, with and without gzip.
    auto headers = accept;
    headers.push_back({"Range", "bytes=2-"});
    Response r = get("/assets/app.js", headers);
    EXPECT_EQ(r.status, 206);
    // From byte 2 to the last byte, 25, is 26 - 2 = 24 bytes. Were the gzip form used, the total
    // after the slash would be 8.
    EXPECT_EQ(r.get("Content-Range"), "bytes 2-25/26");
    EXPECT_EQ(r.get("Content-Encoding"), "");
    EXPECT_EQ(r.get("Vary"), "Accept-Encoding");
    EXPECT_EQ(fs::path(r.filePath), site / "assets/app.js");
    EXPECT_EQ(r.fileOffset, 2u);
    EXPECT_EQ(r.fileLength, 24u);
  }

  // A range past the file's end is refused as such; the refusal is plain text.
  Response r = get("/assets/app.js", {gzip, {"Range", "bytes=26-"}});
  EXPECT_EQ(r.status, 416);
  // The size given is that of the plain file, and a start of 26 is just past its last byte, 25.
  EXPECT_EQ(r.get("Content-Range"), "bytes */26");
  EXPECT_EQ(r.get("Content-Encoding"), "");
  EXPECT_EQ(r.get("Content-Type"), "text/plain; charset=utf-8");

  // Revalidation: the date is the file's for both forms.
  r = get("/assets/app.js", {gzip, {"If-Modified-Since", kMtimeText}});
  // The gzip client gets the 304 on the date of app.js, and the answer repeats Vary and
  // Cache-Control so that a cache can go on using what it stored.
  EXPECT_EQ(r.status, 304);
  EXPECT_TRUE(r.filePath.empty());
  EXPECT_EQ(r.get("Vary"), "Accept-Encoding");
  EXPECT_EQ(r.get("Cache-Control"), "no-cache");
  r = get("/assets/app.js", {gzip, {"If-Unmodified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}});
  EXPECT_EQ(r.status, 412);
  EXPECT_EQ(r.get("Content-Encoding"), "");
  r = get("/assets/app.js", {gzip, {"If-Range", kMtimeText}, {"Range", "bytes=0-1"}});
  // The date matches, so the range is honoured, and it is again cut from the plain file.
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.get("Content-Range"), "bytes 0-1/26");
  // An If-Range that no longer holds gives the whole file, its own bytes.
  r = get("/assets/app.js",
          {gzip, {"If-Range", "Tue, 14 Nov 2023 22:13:19 GMT"}, {"Range", "bytes=0-1"}});
  EXPECT_EQ(r.status, 200);
  // The client takes gzip, but its request still carries a Range header, and that alone keeps the
  // answer on the plain file.
  EXPECT_EQ(r.get("Content-Encoding"), "");
  EXPECT_EQ(r.fileLength, 26u);
}

TEST_F(StaticFiles, GzipFormOlderThanItsFileIsIgnored) {
  write(site / "assets/app.js", "export const answer = 43;\n");
  write(site / "assets/app.js.gz", "GZ-BYTES");
  // The file was edited after the build made its gzip form.
  struct timespec later[2] = {{kMtime + 5, 0}, {kMtime + 5, 0}};
  // Five seconds newer than app.js.gz is enough to make the gzip form out of date. Serving it
  // would give gzip clients the script as it was before the edit.
  ASSERT_EQ(utimensat(AT_FDCWD, (site / "assets/app.js").c_str(), later, 0), 0);
  Response r = get("/assets/app.js", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(r.get("Content-Encoding"), "");
  EXPECT_EQ(fs::path(r.filePath), site / "assets/app.js");
  // A file without any gzip form says nothing of encodings.
  r = get("/assets/data.bin", {{"Accept-Encoding", "gzip"}});
  // With one form of the file the answer does not depend on Accept-Encoding, so caches need not
  // tell clients apart.
  EXPECT_EQ(r.get("Vary"), "");
  EXPECT_EQ(fs::path(r.filePath), site / "assets/data.bin");
}

TEST_F(StaticFiles, IfRangeHonoursOnlyTheMatchingDate) {
  Response same = get("/assets/data.bin", {{"Range", "bytes=0-1"}, {"If-Range", kMtimeText}});
  EXPECT_EQ(same.status, 206);
  Response older = get("/assets/data.bin", {{"Range", "bytes=0-1"}, {"If-Range", "Mon, 13 Nov 2023 00:00:00 GMT"}});
  // The date must be the file's own. When it is not, the Range header is dropped and the whole
  // file is sent, so a client cannot join a new piece to old bytes.
  EXPECT_EQ(older.status, 200);
  EXPECT_EQ(older.fileLength, 10u);
  Response tag = get("/assets/data.bin", {{"Range", "bytes=0-1"}, {"If-Range", "\"etag\""}});
  // An entity tag cannot match a file that is served without one, so this too falls back to the
  // whole file.
  EXPECT_EQ(tag.status, 200);
}

TEST_F(StaticFiles, FoldersAndRedirects) {
  Response index = get("/assets/sub/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(fs::path(index.filePath).filename(), "index.html");
  EXPECT_EQ(index.get("Content-Type"), "text/html; charset=utf-8");

  struct Case {
    const char* path;
    const char* location;
  };
  // The targets are relative to the requested path. From /assets/sub, "sub/" leads to
  // /assets/sub/; from /assets/sub/index.html, "./" leads to the same folder; from
  // /assets/data.bin/, "../data.bin" drops the extra slash.
  const Case cases[] = {
      {"/assets/sub", "sub/"},
      {"/assets/sub/index.html", "./"},
      {"/assets/data.bin/", "../data.bin"},
      // Names come from the decoded path: they are escaped again.
      {"/assets/a b%", "a%20b%25/"},
      {"/assets/c d.txt/", "../c%20d.txt"},
  };
  for (const auto& c : cases) {
    Response r = get(c.path);
    EXPECT_EQ(r.status, 301) << c.path;
    EXPECT_EQ(r.get("Location"), c.location) << c.path;
  }
}

TEST_F(StaticFiles, ListingEscapesNamesAndMarksFolders) {
  Response r = get("/assets/list/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.get("Content-Type"), "text/html; charset=utf-8");
  // The link is escaped for the URL first and for HTML after that, while the shown text is escaped
  // for HTML alone. "./" stands before "c:d" because a browser would otherwise read "c:" as a URL
  // scheme. Entries are sorted by name, and folders end in a slash in both places.
  EXPECT_EQ(r.body,
            "<pre>\n"
            "<a href=\"%3Cb%3E&amp;dir/\">&lt;b&gt;&amp;dir/</a>\n"
            "<a href=\"a%20%22q%22%3F.txt\">a &#34;q&#34;?.txt</a>\n"
            "<a href=\"./c:d\">c:d</a>\n"
            "<a href=\"z.txt\">z.txt</a>\n"
            "</pre>\n");
}

TEST_F(StaticFiles, NothingOutsideTheFolderIsReachable) {
  // The router has already decoded the path; each of these names climbs or hides a NUL.
  for (const char* path : {"/assets/../../secret.txt", "/../secret.txt", "/assets/../../../secret.txt",
                           "/assets/..%2f..%2fsecret.txt"}) {
    Response r = get(path);
    // An answer may name no file at all; if it names one, the path must still begin with the site
    // folder after its dots are resolved.
    EXPECT_TRUE(r.filePath.empty() || fs::path(r.filePath).lexically_normal().string().starts_with(site.string()))
        << path;
    EXPECT_NE(r.status, 200) << path;
  }
  Request nul;
  nul.method = "GET";
  // The length is given because a plain literal would end at the NUL: 16 bytes of path, the NUL
  // and 4 of ".txt" make 21.
  nul.target = nul.path = std::string("/assets/data.bin\0.txt", 21);
  // Calls serveFile directly with the raw path, without the cleaning that get applies, so the NUL
  // reaches it unchanged.
  Response r = serveFile(nul, site.string(), nul.path, true);
  EXPECT_TRUE(r.filePath.empty());
  EXPECT_NE(r.status, 200);
  // A name given by a route is also resolved against the folder itself.
  Request plain;
  plain.method = "GET";
  plain.target = plain.path = "/x";
  // The file exists one level above the site, so the 404 comes from refusing to climb and not from
  // a missing file.
  EXPECT_EQ(serveFile(plain, site.string(), "../secret.txt", false).status, 404);
}

TEST_F(StaticFiles, MissingFileIsNotFound) {
  Response r = get("/assets/none.css");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  // Here a file stands where a folder is expected, and that is answered like any other missing
  // path.
  EXPECT_EQ(get("/assets/data.bin/x").status, 404);
  // No file has a NUL in its name: the client's mistake, not a failure of the server.
  EXPECT_EQ(get(std::string("/assets/a\0b", 11)).status, 400);
  EXPECT_EQ(get(std::string("/assets/\0", 9)).status, 400);
  // A name of 5000 characters is longer than common file systems allow. The error from the system
  // must still become a 404 and not a server failure.
  EXPECT_EQ(get("/assets/" + std::string(5000, 'n')).status, 404);
}

TEST(ContentTypes, ByExtensionThenBySniffing) {
  struct Case {
    const char* name;
    const char* type;
  };
  // Endings are compared without regard to case, as "a.HTM" shows. An unknown or absent ending
  // gives an empty type, which leaves the choice to sniffing.
  const Case cases[] = {
      {"a.html", "text/html; charset=utf-8"},    {"a.HTM", "text/html; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},      {"a.js", "text/javascript; charset=utf-8"},
      {"a.mjs", "text/javascript; charset=utf-8"}, {"a.json", "application/json"},
      {"a.svg", "image/svg+xml"},                {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},                   {"a.ico", "image/x-icon"},
      {"a.wasm", "application/wasm"},            {"a.txt", "text/plain; charset=utf-8"},
      {"a.zip", "application/zip"},              {"a.apk", "application/vnd.android.package-archive"},
      {"a.xml", "text/xml; charset=utf-8"},      {"noext", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(typeByExtension(c.name), c.type) << c.name;
  EXPECT_EQ(sniffType("plain words\n"), "text/plain; charset=utf-8");
  // Control bytes that do not occur in text make the content binary, while empty content counts as
  // text.
  EXPECT_EQ(sniffType(std::string_view("\x01\x02\x03", 3)), "application/octet-stream");
  EXPECT_EQ(sniffType(""), "text/plain; charset=utf-8");
  // Leading white space is skipped and the tag is matched in either case.
  EXPECT_EQ(sniffType("  <HTML><body>"), "text/html; charset=utf-8");
  EXPECT_EQ(sniffType("<?xml version=\"1.0\"?>"), "text/xml; charset=utf-8");
  EXPECT_EQ(sniffType("\x89PNG\r\n\x1A\n...."), "image/png");
  // The signature is "OggS" followed by a NUL, so the view needs its length spelled out. The next
  // line has the same four letters without the NUL and stays plain text.
  EXPECT_EQ(sniffType(std::string_view("OggS\0\2", 6)), "application/ogg");
  EXPECT_EQ(sniffType("OggSx"), "text/plain; charset=utf-8");
}

TEST(HttpDates, FormatAndParse) {
  EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(httpDate(kMtime), kMtimeText);
  EXPECT_EQ(parseHttpDate(kMtimeText), kMtime);
  // A real leap day is accepted, and the next line's 30 February is refused instead of rolling
  // over into March.
  EXPECT_EQ(parseHttpDate("Thu, 29 Feb 2024 00:00:00 GMT"), 1709164800);
  EXPECT_FALSE(parseHttpDate("Thu, 30 Feb 2024 00:00:00 GMT"));
  EXPECT_FALSE(parseHttpDate("Tue, 14 Nov 2023 22:13:20 UTC"));
  EXPECT_FALSE(parseHttpDate("Tue, 14 Nov 2023 22:13:20 GMT trailing"));
  // The two older forms a client may still send.
  EXPECT_EQ(parseHttpDate("Tuesday, 14-Nov-23 22:13:20 GMT"), kMtime);
  EXPECT_EQ(parseHttpDate("Tue Nov 14 22:13:20 2023"), kMtime);
  // This form pads a one-digit day with a second space. The 4th is ten days before the 14th at the
  // same time of day, hence the 10 * 86400 seconds.
  EXPECT_EQ(parseHttpDate("Sat Nov  4 22:13:20 2023"), kMtime - 10 * 86400);
  EXPECT_FALSE(parseHttpDate("Tue Nov 14 22:13:61 2023"));
}

}  // namespace
}  // namespace orvane
