// The bridge from a connection to the worker pool: a request whose job would wait is answered on
// the pool, and its final answer (at once, or after its save from the save writer's thread) is
// handed back to the connection on the connection's own executor.
#include "main/http_server_impl.h"

#include <atomic>
#include <memory>
#include <optional>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "main/http_wire.h"
#include "main/pending_answer.h"

namespace orvane {

namespace {

namespace asio = boost::asio;

// The way back of one answer made on the pool to its connection. An answer that waits for a save
// comes back on the save writer's thread, possibly long after the server was stopped: the I/O
// context must outlive it, so every Return is counted in `returning` from its start to its end
// (given back, or dropped unanswered) and the server is not torn down while one is open.
template <class Handler>
class Return {
 public:
  Return(HttpServer::Impl& impl, Handler h)
      : impl_(impl), handler_(std::move(h)), work_(asio::make_work_guard(impl.ioc)) {
    std::lock_guard<std::mutex> lock(impl_.mu);
    ++impl_.returning;
  }
  ~Return() {
    handler_.reset();
    work_.reset();
    // Notified under the lock: once it is released the waiter may destroy the server. Only a
    // stop waits for the count to reach 0; waking the serving thread on every answer would cost
    // a futex call each.
    std::lock_guard<std::mutex> lock(impl_.mu);
    if (--impl_.returning == 0 && impl_.stopping) impl_.cv.notify_all();
  }
  Return(const Return&) = delete;
  Return& operator=(const Return&) = delete;

  // Resumes the connection on its own executor (its strand, or the one I/O thread) with
  // `final`; only the first call counts.
  void give(Response final) {
    if (given_.exchange(true)) return;
    auto ex = asio::get_associated_executor(*handler_);
    asio::post(ex, [h = std::move(*handler_), work = std::move(work_),
                    final = std::move(final)]() mutable { h(std::move(final)); });
    handler_.reset();
  }

 private:
  HttpServer::Impl& impl_;
  std::optional<Handler> handler_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::atomic<bool> given_{false};
};

}  // namespace

asio::awaitable<Response> HttpServer::Impl::onPool(std::function<Response()> answer,
                                                   bool serial) {
  auto initiate = [this, serial](auto handler, std::function<Response()> fn) {
    auto back = std::make_shared<Return<decltype(handler)>>(*this, std::move(handler));
    auto job = [back = std::move(back), fn = std::move(fn)]() mutable {
      Response r;
      try {
        r = fn();
      } catch (...) {
        r = internalError();
      }
      // The Deliver holds the only reference to the way back from here on: a pending answer is
      // given back later by the save writer's thread, and the pool thread moves on.
      Deliver deliver = [back](Response final) { back->give(std::move(final)); };
      back.reset();
      try {
        settle(std::move(r), deliver);
      } catch (...) {
        deliver(internalError());
      }
    };
    if (serial) {
      asio::post(inTurn, std::move(job));
    } else {
      asio::post(pool, std::move(job));
    }
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Response)>(
      initiate, asio::use_awaitable, std::move(answer));
}

}  // namespace orvane
