#include "main/metrics_listener.h"

#include "main/metrics.h"
#include "main/prometheus_text.h"
#include "main/static_files.h"

namespace orvane {

namespace {

HttpLimits metricsLimits() {
  HttpLimits l;
  // One scraper every few seconds: a thread for the sockets and one for the answers suffice.
  l.ioThreads = 1;
  l.workers = 1;
  // A few scrapers at most; its descriptors come out of the game port's reserve.
  l.maxConnections = 8;
  l.maxPerAddress = 0;
  l.reportConnections = false;
  return l;
}

}  // namespace

Response metricsAnswer(const Request& req, const std::function<std::string()>& render) {
  Response r;
  if (req.path != "/metrics") {
    r = textError(404, "404 page not found");
  } else if (req.method != "GET" && req.method != "HEAD") {
    r = textError(405, "Method Not Allowed");
    r.set("Allow", "GET, HEAD");
  } else {
    r.set("Content-Type", kPrometheusContentType);
    r.set("Cache-Control", "no-store");
    r.body = render();
  }
  r.set("X-Content-Type-Options", "nosniff");
  return r;
}

MetricsListener::MetricsListener(Server& s, const HttpServer& game)
    : http_(
          [&s, &game](const Request& req) -> Job {
            // A scrape takes the server lock, so it is answered on the worker pool only.
            return [&s, &game, &req](bool mayWait) -> std::optional<Response> {
              if (!mayWait) return std::nullopt;
              return metricsAnswer(
                  req, [&] { return metrics().render(gaugesOf(s, game.openConnections())); });
            };
          },
          metricsLimits()) {}

MetricsListener::~MetricsListener() {
  http_.stop();
  if (thread_.joinable()) thread_.join();
}

Status MetricsListener::start(const std::string& addr) {
  if (Status error = http_.listen(addr); !error.ok()) return error;
  thread_ = std::thread([this] { http_.serve(); });
  return {};
}

}  // namespace orvane
