// Decoding a large `simctl list devices -j` output: 40 runtimes of 100
// devices each, with the fields the system reads (about 1 MB).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "core/Simulators.hpp"

namespace {

// Builds a 36-character UDID-shaped string whose first group is runtime * 1000 + device in hex, so
// runtime 3, device 42 gives 00000BE2; the 40-byte buffer holds it with its terminator.
std::string udidFor(int runtime, int device) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%08X-1D3A-4E0B-9F6A-%012X", runtime * 1000 + device,
                static_cast<unsigned>(device * 7919 + runtime));
  return buffer;
}

// Writes the listing by hand in the indented layout of the command's JSON; every element but the
// last of each array and object is followed by a comma, because JSON allows no trailing comma.
std::string largeListing() {
  std::string out = "{\n  \"devices\" : {\n";
  for (int r = 0; r < 40; ++r) {
    // r / 4 and r % 4 give 40 distinct runtime keys, from iOS-8-0 up to iOS-17-3.
    const std::string runtime =
        "com.apple.CoreSimulator.SimRuntime.iOS-" + std::to_string(8 + r / 4) + "-" + std::to_string(r % 4);
    out += "    \"" + runtime + "\" : [\n";
    for (int d = 0; d < 100; ++d) {
      const std::string udid = udidFor(r, d);
      const std::string type = d % 10 == 0   ? "iPad-Air-11-inch-M2"
                               : d % 10 == 1 ? "iPhone-16-Duo"
                                             : "iPhone-16-Pro";
      // Availability is false for every 13th device and the state is Booted for every 17th,
      // counting from device 0; names repeat through d % 60, so devices 5 and 65 of a runtime
      // share one name.
      out += "      {\n"
             "        \"udid\" : \"" +
             udid +
             "\",\n"
             "        \"isAvailable\" : " +
             (d % 13 == 0 ? "false" : "true") +
             ",\n"
             "        \"deviceTypeIdentifier\" : \"com.apple.CoreSimulator.SimDeviceType." +
             type +
             "\",\n"
             "        \"state\" : \"" +
             (d % 17 == 0 ? "Booted" : "Shutdown") +
             "\",\n"
             "        \"name\" : \"Dev Device " +
             std::to_string(d % 60) + "\"\n      }" + (d < 99 ? ",\n" : "\n");
    }
    out += std::string("    ]") + (r < 39 ? ",\n" : "\n");
  }
  out += "  }\n}\n";
  return out;
}

void DecodeLargeSimctlListing(benchmark::State &state) {
  // The listing is built once, outside the timed loop, so only decoding is measured.
  const std::string bytes = largeListing();
  std::size_t count = 0;
  for (auto _ : state) {
    auto list = korvel::Devices::decodeSimctl(bytes);
    // count keeps the size from the last pass, or 0 when decodeSimctl gives nothing, and is
    // reported as a counter after the loop.
    count = list ? list->size() : 0;
    benchmark::DoNotOptimize(list);
  }
  state.counters["devices"] = static_cast<double>(count);
  state.counters["bytes"] = static_cast<double>(bytes.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(DecodeLargeSimctlListing)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// Baselines from the same run: a full document parse of the same bytes, and
// a pass over the bytes that only counts quotes, the floor of any decoder.
void ParseDocumentOnly(benchmark::State &state) {
  const std::string bytes = largeListing();
  for (auto _ : state) {
    // No callback and exceptions off: malformed input yields a discarded value instead of
    // throwing.
    auto document = nlohmann::json::parse(bytes, nullptr, false);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(ParseDocumentOnly)->Unit(benchmark::kMillisecond);

void CountQuotesOnly(benchmark::State &state) {
  const std::string bytes = largeListing();
  for (auto _ : state) {
    std::size_t quotes = 0;
    for (char c : bytes)
      quotes += c == '"';
    benchmark::DoNotOptimize(quotes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(CountQuotesOnly)->Unit(benchmark::kMillisecond);

} // namespace
