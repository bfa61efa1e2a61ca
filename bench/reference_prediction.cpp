// The ceiling of what the references of executables can save: for each changed file of a pair
// (paths relative to both trees, one a line in LIST), the matches the compact encoder finds, each
// old reference carried across them, and how many new references and differing bytes that
// predicts (authoring/lib/reference_prediction.h). Prints one table row of the totals.
// Usage: reference_prediction LABEL OLD_TREE NEW_TREE LIST
#include <cstdio>
#include <fstream>
#include <string>

#include "authoring/lib/compact_matcher.h"
#include "authoring/lib/file_system.h"
#include "authoring/lib/reference_prediction.h"

namespace {

double Share(uint64_t part, uint64_t whole) { return whole ? 100.0 * double(part) / double(whole) : 0.0; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s LABEL OLD_TREE NEW_TREE LIST\n", argv[0]);
        return 2;
    }
    std::ifstream list(argv[4]);
    std::string path;
    uint64_t executables = 0;
    zev::ReferencePrediction total;
    while (std::getline(list, path)) {
        if (path.empty()) continue;
        const zev::Bytes oldData = zev::ReadWholeFile(std::string(argv[2]) + "/" + path);
        const zev::Bytes newData = zev::ReadWholeFile(std::string(argv[3]) + "/" + path);
        const zev::ReferencePrediction file =
            zev::PredictReferences(oldData, newData, zev::FindCompactCommands(oldData, newData, 0));
        if (!file.executable) continue;
        executables++;
        total.oldReferences += file.oldReferences;
        total.newReferences += file.newReferences;
        total.predicted += file.predicted;
        total.predictedChanged += file.predictedChanged;
        total.wrong += file.wrong;
        total.matchedBytes += file.matchedBytes;
        total.differingBytes += file.differingBytes;
        total.explainedBytes += file.explainedBytes;
        total.spoiledBytes += file.spoiledBytes;
    }
    // | pair | executables | new references | predicted (changed) | wrong | matched bytes | differing | explained | spoiled |
    std::printf("| %s | %llu | %llu | %llu (%.1f %%), %llu changed | %llu | %llu | %llu | %llu (%.1f %%) | %llu |\n", argv[1],
                (unsigned long long)executables, (unsigned long long)total.newReferences,
                (unsigned long long)total.predicted, Share(total.predicted, total.newReferences),
                (unsigned long long)total.predictedChanged, (unsigned long long)total.wrong,
                (unsigned long long)total.matchedBytes, (unsigned long long)total.differingBytes,
                (unsigned long long)total.explainedBytes, Share(total.explainedBytes, total.differingBytes),
                (unsigned long long)total.spoiledBytes);
    return 0;
}
