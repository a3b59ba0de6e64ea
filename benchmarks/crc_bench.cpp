// Throughput of the package CRC on a 64 MiB buffer, side by side with the byte-at-a-time table
// reference and with zlib's crc32 (another polynomial, the same amount of work). Prints MB/s of
// each and the ratios at the end.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "package/package.h"
#include "tests/support/crc_reference.h"

namespace {

constexpr size_t BUF_LEN = 64u << 20;

const std::vector<unsigned char> &Buffer()
{
    static const std::vector<unsigned char> *s_paucBuf = [] {
        auto *paucBuf = new std::vector<unsigned char>(BUF_LEN);
        std::mt19937 stRng(4096);
        for (unsigned char &uc : *paucBuf) {
            uc = (unsigned char)stRng();
        }
        return paucBuf;
    }();
    return *s_paucBuf;
}

void BM_UpdateCalcCrc(benchmark::State &stState)
{
    const std::vector<unsigned char> &aucBuf = Buffer();
    for (auto _ : stState) {
        benchmark::DoNotOptimize(UPDATE_CalcCrc(aucBuf.data(), (u32)aucBuf.size(), 0xFFFFFFFFu));
    }
    stState.SetBytesProcessed((int64_t)stState.iterations() * (int64_t)aucBuf.size());
}

void BM_ReferenceByteTable(benchmark::State &stState)
{
    const std::vector<unsigned char> &aucBuf = Buffer();
    for (auto _ : stState) {
        benchmark::DoNotOptimize(RefCrc32(aucBuf.data(), aucBuf.size(), 0xFFFFFFFFu));
    }
    stState.SetBytesProcessed((int64_t)stState.iterations() * (int64_t)aucBuf.size());
}

void BM_ZlibCrc32(benchmark::State &stState)
{
    const std::vector<unsigned char> &aucBuf = Buffer();
    for (auto _ : stState) {
        benchmark::DoNotOptimize(crc32(0L, aucBuf.data(), (uInt)aucBuf.size()));
    }
    stState.SetBytesProcessed((int64_t)stState.iterations() * (int64_t)aucBuf.size());
}

// Repetitions, run in random interleaving (see main), give medians that a busy machine
// disturbs little.
BENCHMARK(BM_UpdateCalcCrc)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);
BENCHMARK(BM_ReferenceByteTable)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(7);

// The console report, plus the median rate of each benchmark's repetitions for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &astRuns) override
    {
        ConsoleReporter::ReportRuns(astRuns);
        for (const Run &stRun : astRuns) {
            auto it = stRun.counters.find("bytes_per_second");
            if (stRun.run_type == Run::RT_Iteration && it != stRun.counters.end()) {
                m_mapRates[stRun.run_name.function_name].push_back(it->second.value);
            }
        }
    }
    void PrintRatios()
    {
        double dFast = Median("BM_UpdateCalcCrc");
        double dRef = Median("BM_ReferenceByteTable");
        double dZlib = Median("BM_ZlibCrc32");
        printf("\nmedian MB/s (10^6 bytes/s) on 64 MiB: UPDATE_CalcCrc %.0f, byte-table reference "
               "%.0f, zlib crc32 %.0f\n",
               dFast / 1e6, dRef / 1e6, dZlib / 1e6);
        if (dRef > 0 && dZlib > 0) {
            printf("ratios: UPDATE_CalcCrc / reference %.2f, UPDATE_CalcCrc / zlib %.2f, "
                   "zlib / reference %.2f\n",
                   dFast / dRef, dFast / dZlib, dZlib / dRef);
        }
    }

private:
    double Median(const char *pszName)
    {
        std::vector<double> &adRates = m_mapRates[pszName];
        if (adRates.empty()) {
            return 0;
        }
        std::sort(adRates.begin(), adRates.end());
        return adRates[adRates.size() / 2];
    }
    std::map<std::string, std::vector<double>> m_mapRates;
};

}  // namespace

int main(int argc, char **argv)
{
    // Interleave the repetitions of the three unless the caller says otherwise.
    std::vector<char *> apszArgs(argv, argv + argc);
    char szInterleave[] = "--benchmark_enable_random_interleaving=true";
    apszArgs.insert(apszArgs.begin() + 1, szInterleave);
    int iArgs = (int)apszArgs.size();
    apszArgs.push_back(nullptr);
    argv = apszArgs.data();
    argc = iArgs;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // The shipped CRC must give the reference's result before its speed means anything.
    const std::vector<unsigned char> &aucBuf = Buffer();
    if (UPDATE_CalcCrc(aucBuf.data(), (u32)aucBuf.size(), 0xFFFFFFFFu) !=
        RefCrc32(aucBuf.data(), aucBuf.size(), 0xFFFFFFFFu)) {
        fprintf(stderr, "UPDATE_CalcCrc differs from the reference\n");
        return 1;
    }
    RatioReporter stReporter;
    benchmark::RunSpecifiedBenchmarks(&stReporter);
    stReporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
