// Save and load of a large world: what a save costs under the lock (the capture) against a full
// encode, the whole save against a plain write()+fsync of the same bytes, and decodeWorld. Usage: world_file_bench [folder [rounds]] (default: a new folder under
// the current one, so that fsync hits a real disk rather than a tmpfs /tmp).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "world/store.h"
#include "world/world_file.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

World bigWorld() {
  static const char* kinds[] = {"tent", "fire", "cook", "tower", "store", "barracks", "forge"};
  static const char* items[] = {"wood", "stone", "food", "coins", "copper", "iron", "meal"};
  std::string letters = "абвгдежзийклмнопрстуфхцчшщэюя";  // two bytes each
  World w;
  w.Seed = 123456789;
  for (int i = 0; i < 2000; ++i) {
    Player p;
    p.Login = "player" + std::to_string(i);
    p.Display = "Player" + std::to_string(i);
    p.Password = std::string(32, 'a') + ":" + std::string(64, 'b');
    p.HP = 100;
    p.Level = 1 + i % 5;
    p.pos = {100.123456 + i % 2000, 200.654321 + i % 1900};
    p.Camp = {double(100 + i % 2000), double(200 + i % 1900)};
    for (int k = 0; k < 7; ++k) p.Stock[items[k]] = (i * 7 + k * 13) % 9999;
    for (int b = 0; b < 10; ++b) {
      p.Buildings.push_back({kinds[b % 7], {p.Camp.X + b * 1.5, p.Camp.Z - b * 0.75}});
    }
    for (int u = 0; u < 6; ++u) {
      Unit unit;
      unit.Name = "Ждан" + std::to_string(u);
      unit.Job = "gather";
      unit.Next = 1700000000 + u;
      unit.Role = u < 4 ? "worker" : "guard";
      unit.Task = "going";
      unit.HP = 100;
      unit.pos = {p.Camp.X + 0.3 * u, p.Camp.Z + 0.7 * u};
      unit.Goal = {p.Camp.X + 10.5, p.Camp.Z + 3.25};
      unit.WorkKey = std::to_string(i) + ":" + std::to_string(u);
      unit.Cargo = "wood";
      unit.Amount = 4;
      p.Units.push_back(unit);
    }
    for (int m = 0; m < 10; ++m) {
      std::string text;
      for (int c = 0; c < 60; ++c) {
        size_t at = size_t((c + m + i) % 29) * 2;
        text += letters.substr(at, 2);
      }
      p.Messages.push_back({text, 1700000000 + m});
    }
    for (int r = 1; r <= 3; ++r) p.Relations["player" + std::to_string((i + r) % 2000)] = "invite";
    p.LastSeen = 1700000000 + i;
    if (i % 3 == 0) p.Enemy = Enemy{{p.Camp.X + 20, p.Camp.Z}, 72, 1700000005};
    w.Players[p.Login] = p;
  }
  for (int i = 0; i < 5000; ++i) w.Felled[std::to_string(i) + ":" + std::to_string(i * 3)] = true;
  for (int i = 0; i < 2000; ++i) w.Harvested[std::to_string(i) + ":7"] = 1700000085;
  return w;
}

std::string plainWrite(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return "open";
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  ::fsync(fd);
  ::close(fd);
  return {};
}

// Marks `n` players changed, spread over the map, as that many polls or actions would.
void touch(World& w, size_t n) {
  size_t step = std::max<size_t>(1, w.Players.size() / std::max<size_t>(1, n));
  size_t i = 0;
  for (auto& [login, p] : w.Players) {
    if (n == 0) break;
    if (i++ % step == 0) {
      p.LastSeen += 1;
      p.changed();
      --n;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::current_path() / "world_file_bench.tmp";
  // A folder given on the command line may hold other files: only what this run made goes. The
  // default folder is the benchmark's own.
  const bool madeDir = argc <= 1 || !fs::exists(dir);
  fs::create_directories(dir);
  const std::string file = (dir / "world.json").string();
  const std::string plain = (dir / "plain.json").string();
  for (const std::string& name : {file, plain}) {
    if (!madeDir && fs::exists(name)) {
      std::fprintf(stderr, "%s exists: give a folder without a world in it\n", name.c_str());
      return 2;
    }
  }

  Server server;
  server.world = bigWorld();
  server.file = file;
  World& world = server.world;
  std::string bytes;
  encodeWorld(world, bytes);
  std::printf("world: %zu players, %.2f MB\n", world.Players.size(), bytes.size() / 1e6);

  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  std::vector<double> fullEncodeMs, coldMs, warm1Ms, warm50Ms, warm200Ms, piecesMs, writeMs,
      saveMs, plainMs, decodeMs;
  // The writer's own breakdown of each whole save.
  std::vector<double> wakeMs, lockMs, captureMs, laidOutMs, writtenMs, answerMs;
  std::string scratch;
  std::vector<std::string_view> pieces;
  WorldImage image;
  // As the writer has one: a capture of many changed players is shared between both cores.
  SideWorker helper;
  helper.start();
  for (int r = 0; r < rounds; ++r) {
    // The yardstick: the whole world encoded in one go.
    auto t0 = Clock::now();
    encodeWorld(world, scratch);
    fullEncodeMs.push_back(msSince(t0));

    // What a save holds the lock for now: the capture, cold (after a load) and with a few
    // players changed since the last one.
    for (auto& [login, p] : world.Players) p.changed();
    t0 = Clock::now();
    captureWorld(world, server.mapForms, image, &helper);
    coldMs.push_back(msSince(t0));
    for (auto [n, out] : {std::pair{size_t(1), &warm1Ms}, {size_t(50), &warm50Ms},
                          {size_t(200), &warm200Ms}}) {
      touch(world, n);
      t0 = Clock::now();
      captureWorld(world, server.mapForms, image, &helper);
      out->push_back(msSince(t0));
    }
    t0 = Clock::now();
    image.pieces(pieces);
    piecesMs.push_back(msSince(t0));
    image.join(scratch);
    if (scratch != (encodeWorld(world, bytes), bytes)) {
      std::fprintf(stderr, "the joined image differs from a full encode\n");
      return 1;
    }

    // The whole save through the writer (capture, pieces, atomicRewrite) against a plain
    // write()+fsync of the same bytes, alternated in the same run.
    touch(world, 50);
    t0 = Clock::now();
    std::string err = save(server).text();
    saveMs.push_back(msSince(t0));
    const SaveTimes times = lastSaveTimes(server);
    for (auto [value, out] : {std::pair{times.wakeMs, &wakeMs}, {times.lockMs, &lockMs},
                              {times.captureMs, &captureMs}, {times.piecesMs, &laidOutMs},
                              {times.writeMs, &writtenMs}, {times.answerMs, &answerMs}}) {
      out->push_back(value);
    }
    if (!err.empty()) {
      std::fprintf(stderr, "save failed: %s\n", err.c_str());
      return 1;
    }
    t0 = Clock::now();
    plainWrite(plain, bytes);
    plainMs.push_back(msSince(t0));
    t0 = Clock::now();
    const Status written = atomicWrite(file, bytes);
    writeMs.push_back(msSince(t0));
    if (!written.ok()) {
      std::fprintf(stderr, "write failed: %s\n", written.text().c_str());
      return 1;
    }

    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    t0 = Clock::now();
    World back;
    std::string derr = decodeWorld(text, back).text();
    decodeMs.push_back(msSince(t0));
    if (!derr.empty() || back.Players.size() != world.Players.size()) {
      std::fprintf(stderr, "load failed: %s\n", derr.c_str());
      return 1;
    }
  }
  const double save = median(saveMs), plainW = median(plainMs);
  std::printf("under the lock: full encode %.2f ms (the old save); capture cold %.2f ms, "
              "1 changed %.3f ms, 50 changed %.3f ms, 200 changed %.3f ms\n",
              median(fullEncodeMs), median(coldMs), median(warm1Ms), median(warm50Ms),
              median(warm200Ms));
  std::printf("writer, without the lock: pieces %.3f ms, atomicWrite %.1f ms\n",
              median(piecesMs), median(writeMs));
  std::printf("whole save (50 changed):     %.1f ms\n", save);
  std::printf("  the writer's own times: wake %.3f, world lock %.3f, capture %.3f, pieces %.3f, "
              "file %.1f, answer %.3f ms\n",
              median(wakeMs), median(lockMs), median(captureMs), median(laidOutMs),
              median(writtenMs), median(answerMs));
  std::printf("plain write()+fsync:         %.1f ms\n", plainW);
  std::printf("save / plain write:          %.2fx\n", save / plainW);
  std::printf("decodeWorld:                 %.1f ms\n", median(decodeMs));
  std::printf("medians of %d rounds\n", rounds);
  if (madeDir) {
    fs::remove_all(dir);
  } else {
    for (const std::string& made : {file, file + ".tmp", plain}) fs::remove(made);
  }
  return 0;
}
