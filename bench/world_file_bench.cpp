// Save and load of a large world: encode + atomicWrite against a plain write()+fsync of the same
// bytes, and read + decodeWorld. Usage: world_file_bench [folder] (default: a new folder under
// the current one, so that fsync hits a real disk rather than a tmpfs /tmp).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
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

// CPU time of this thread: the machine may be shared, and encoding and decoding are pure CPU work.
double cpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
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

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::current_path() / "world_file_bench.tmp";
  fs::create_directories(dir);
  const std::string file = (dir / "world.json").string();
  const std::string plain = (dir / "plain.json").string();

  const World world = bigWorld();
  std::string bytes;
  encodeWorld(world, bytes);
  std::printf("world: %zu players, %.2f MB\n", world.Players.size(), bytes.size() / 1e6);

  Server server;
  server.world = world;
  server.file = file;
  std::string scratch;
  const int rounds = 7;
  std::vector<double> encodeMs, writeMs, saveMs, plainMs, loadMs, decodeMs, encodeCpu, decodeCpu;
  for (int r = 0; r < rounds; ++r) {
    // The server's own save: encode into its reused buffer, then the atomic write.
    auto t0 = Clock::now();
    std::string err = save(server);
    saveMs.push_back(msSince(t0));
    if (!err.empty()) {
      std::fprintf(stderr, "save failed: %s\n", err.c_str());
      return 1;
    }
    const std::string& out = server.saveBuffer;
    // The two halves on their own, for the breakdown.
    auto t1 = Clock::now();
    double c1 = cpuMs();
    encodeWorld(world, scratch);
    encodeCpu.push_back(cpuMs() - c1);
    encodeMs.push_back(msSince(t1));
    auto t2w = Clock::now();
    atomicWrite(file, scratch);
    writeMs.push_back(msSince(t2w));

    auto t2 = Clock::now();
    plainWrite(plain, out);
    plainMs.push_back(msSince(t2));

    auto t3 = Clock::now();
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    auto t4 = Clock::now();
    double c4 = cpuMs();
    World back;
    std::string derr = decodeWorld(text, back);
    decodeCpu.push_back(cpuMs() - c4);
    decodeMs.push_back(msSince(t4));
    loadMs.push_back(msSince(t3));
    if (!derr.empty() || back.Players.size() != world.Players.size()) {
      std::fprintf(stderr, "load failed: %s\n", derr.c_str());
      return 1;
    }
  }
  double save = median(saveMs), plainW = median(plainMs);
  std::printf("save (the server's save): %.1f ms  [encode %.1f ms, atomicWrite %.1f ms]\n",
              save, median(encodeMs), median(writeMs));
  std::printf("plain write()+fsync:         %.1f ms\n", plainW);
  std::printf("save / plain write:          %.2fx\n", save / plainW);
  std::printf("load (read + decodeWorld):   %.1f ms  [decode %.1f ms]\n", median(loadMs),
              median(decodeMs));
  std::printf("CPU time: encode %.1f ms, decode %.1f ms\n", median(encodeCpu), median(decodeCpu));
  std::printf("medians of %d rounds\n", rounds);
  fs::remove_all(dir);
  return 0;
}
