// The metrics port (ORVANE_METRICS_ADDR): a second HttpServer that answers GET /metrics with the
// Prometheus text form of the process's metrics and nothing else. It shares no route, header or
// limit with the game port, so nothing of the game API changes when it is on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "main/api.h"
#include "main/http_server.h"
#include "world/server.h"

namespace orvane {

// The metrics port's answer to one request: GET or HEAD /metrics gives 200 with `render()`;
// another method on that path 405 with Allow "GET, HEAD"; any other path 404.
Response metricsAnswer(const Request& req, const std::function<std::string()>& render);

class MetricsListener {
 public:
  // `game` is the game port's server, whose open connections are reported.
  MetricsListener(Server& s, const HttpServer& game);
  // Stops and joins the serving thread.
  ~MetricsListener();
  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;

  // Listens on `addr` and starts serving on a thread of its own. Fails with the listen error
  // ("listen tcp <addr>: ...").
  Status start(const std::string& addr);
  uint16_t port() const { return http_.port(); }
  // Closes the listener and its connections; safe from any thread, any number of times.
  void stop() { http_.stop(); }

 private:
  HttpServer http_;
  std::thread thread_;
};

}  // namespace orvane
