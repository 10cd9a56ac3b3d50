// Encoding and decoding a history page of 100 chat messages with attachments and reactions.
#include <benchmark/benchmark.h>

#include <string>

#include "history_page.h"

namespace {

using marlune::bench::historyPage;
using marlune::bench::kMessages;

void BM_EncodeMessageList(benchmark::State& state) {
  const marlune::MessageList page = historyPage();
  std::string bytes;
  for (auto _ : state) {
    // Clearing keeps the string's capacity, so after the first pass the loop measures encoding
    // without growing the buffer.
    bytes.clear();
    page.SerializeToString(&bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  // The page does not change, so the size left by the last pass holds for each one.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_EncodeMessageList);

void BM_DecodeMessageList(benchmark::State& state) {
  const std::string bytes = historyPage().SerializeAsString();
  for (auto _ : state) {
    // Made anew in each pass, so allocating and freeing the message tree is part of the decode
    // time.
    marlune::MessageList page;
    if (!page.ParseFromString(bytes)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(page.messages_size());
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeMessageList);

}  // namespace
