// The single-point files of the control cell.
#include <cstdio>

#include "framework/fileptr.h"
#include "soil/unsatzon.h"

namespace tamsel {

// Sets up the buffers, then creates each file with nothing but its header line and closes it
// again. A failure throws at once, so the files earlier in the table then already exist.
void unsatzonmodellklasse::CreatePointFiles() {
    const int n = layer_count;
    const long layerRows = LayerPointBufferCapacity(n);
    for (int file : {kQBottom, kThetaFile, kHhyd, kEtr, kInterflow})
        pointBuffers[static_cast<std::size_t>(file)].Allocate(layerRows, n + 1);
    pointBuffers[kOtherdata].Allocate(BalancePointBufferCapacity(), 17);

    // title is passed to fprintf as the format with exactly two arguments, row and column. An
    // edited title must keep its two %d in that order, and a literal percent sign has to be
    // doubled.
    struct Header {
        int file;
        const char* title;     // printf format with row and column
        int firstLayer;        // the first layer numbered in the header
        const char* failure;
    };
    const Header headers[] = {
        {kHhyd, "YY\tMM\tDD\tHH\thhyd[%d][%d]", 1,
         "error opening file for hydraulic head (single point) \n-> check disk space or user rights\n"},
        {kOtherdata,
         "YY\tMM\tDD\tHH\totherdata[%d][%d]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\t"
         "ACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\n",
         -1, "error opening file for other detail data (single point) \n-> check disk space or user rights\n"},
        {kThetaFile, "YY\tMM\tDD\tHH\ttheta[%d][%d]", 1,
         "error opening file for soil theta (single point) \n-> check disk space or user rights\n"},
        {kQBottom, "YY\tMM\tDD\tHH\tq_bottom[%d][%d]", 1,
         "error opening file for q_bottom (single point) \n-> check disk space or user rights\n"},
        {kEtr, "YY\tMM\tDD\tHH\tetr[%d][%d](etr[0] is evaporation from first layer)", 0,
         "error opening file for transpiration/evaporation per layer (single point) \n-> check disk space or user "
         "rights\n"},
        {kInterflow, "YY\tMM\tDD\tHH\tinterflow_per_layer[%d][%d]", 1,
         "error opening file for interflow (single point) \n-> check disk space or user rights\n"},
    };
    // Mode "w" empties a file left by an earlier run.
    for (const Header& h : headers) {
        const std::string& name = pointFileNames[static_cast<std::size_t>(h.file)];
        FilePtr f(std::fopen(name.c_str(), "w"));
        if (!f) {
            Out() << h.failure;
            throw 61;
        }
        std::fprintf(f.get(), h.title, control_row, control_column);
        // With three layers, firstLayer 1 appends [1] [2] [3] and firstLayer 0 appends [0] to [3],
        // each followed by a tab. A negative firstLayer marks a title that already lists its
        // columns and brings its own newline.
        if (h.firstLayer >= 0) {
            for (int k = h.firstLayer; k <= n; ++k) std::fprintf(f.get(), "[%d]\t", k);
            std::fputs("\n", f.get());
        }
        // The short header usually stays in the stream buffer until the close, so a full disk
        // shows up here and not at fprintf. release() gives up ownership first; otherwise FilePtr
        // would close the same stream a second time.
        if (std::fclose(f.release()) != 0) {
            Out() << h.failure;
            throw 61;
        }
    }
}

}  // namespace tamsel
