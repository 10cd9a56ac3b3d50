// Converting a history page of 100 chat messages into the client's ChatMessage values, the
// work every getMessages reply does after the wire decode (see bench/proto for the decode).
#include "core/models/chat/chat_conversion.h"
#include "history_page.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using marlune::bench::historyPage;
using marlune::bench::kMessages;

// The decoded reply to ChatMessage values (messages per second).
void BM_ConvertMessagePage(benchmark::State& state) {
  const marlune::MessageList page = historyPage();
  for (auto _ : state) {
    const marlune::models::MessagePageResult result = marlune::models::convertMessagePage(page);
    benchmark::DoNotOptimize(result.messages.constData());
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ConvertMessagePage);

// The reply's bytes, decoded and converted: the whole client-side cost of one page.
void BM_DecodeAndConvertMessagePage(benchmark::State& state) {
  const std::string bytes = historyPage().SerializeAsString();
  for (auto _ : state) {
    marlune::MessageList page;
    if (!page.ParseFromString(bytes)) state.SkipWithError("decode failed");
    const marlune::models::MessagePageResult result = marlune::models::convertMessagePage(page);
    benchmark::DoNotOptimize(result.messages.constData());
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodeAndConvertMessagePage);

}  // namespace
