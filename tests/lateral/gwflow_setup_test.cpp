// The groundwater module's construction: its section, the control point,
// the Use-Pond-Flag, the grids it requires and registers, and the lake section.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/control/settings_fixture.h"
#include "tests/lateral/gw_world.h"

namespace tamsel {
namespace {

using test::GwSection;
using test::GwWorld;
using test::ScratchDir;

constexpr float kNodata = test::SubModelWorld::kNodata;

// 4 x 5, the corner cell (4, 5) outside; row 4 reaches column 4.
const std::vector<int> kInside = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};

TEST(GwSetup, UsePondFlagLines) {
    struct Case {
        const char* line;
        bool pondGrid;
        int flag;
        bool ponds;
        const char* message;
    };
    // The flag line is optional and the grid may be missing, so four outcomes exist: no line, flag
    // 0, flag 1 with the grid and flag 1 without it.
    const Case cases[] = {
        {"", false, 0, false,
         "in modul groundwater_flow: no POND-Grid will be used because Use-Pond-Flag is not present\n"},
        {"0   Use-Pond-Flag\n", true, 0, false,
         "in modul groundwater_flow: Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model\n"},
        {"1   Use-Pond-Flag\n", true, 1, true,
         "in modul groundwater_flow: Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used in GW-Model\n"},
        {"1   Use-Pond-Flag\n", false, 1, false,
         "in modul groundwater_flow: Use-Pond-Flag is 1\n POND-Grid was not found --> no PONDs will be used in "
         "GW-Model\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        GwWorld world(4, 5, kInside);
        // 500 mm are 0.5 m of water. The grid must be registered before Build, which looks for it
        // in the constructor.
        if (c.pondGrid) world.AddGrid("ponding_storage", 500);
        GwSection s;
        s.pondLine = c.line;
        auto gw = world.Build(dir, s);
        ASSERT_EQ(world.error, 0) << c.line << world.out.str();
        EXPECT_NE(world.out.str().find(c.message), std::string::npos) << world.out.str();
        EXPECT_EQ(gw->GetUsePondFlag(), c.flag) << c.line;
        // The flag and its effect are kept apart: with flag 1 but no pond grid, the flag still
        // reads 1 while ponds are off.
        EXPECT_EQ(gw->UsesPonds(), c.ponds) << c.line;
        // Without the flag the next line is the first layer key.
        const MemoryGrid& heads = world.grids[static_cast<std::size_t>(world.Find("gw_head_1"))];
        EXPECT_EQ(heads.file_name, "heads1.asc") << c.line;
        // With ponds the start heads hold the pond, 500 mm.
        EXPECT_FLOAT_EQ(heads.data[1][1], c.ponds ? 98.5f : 98.0f) << c.line;
    }
}

TEST(GwSetup, ControlPointChecks) {
    struct Case {
        const char* control;
        int code;
        const char* message;
    };
    // Row 0 switches the output off only together with column 0: "0 3" is refused with 9. "4 5"
    // lies within the index range but is outside the area, so it gets the same code and message as
    // a bad column.
    const Case cases[] = {
        {"0 0", 0, ""},
        {"3 4", 0, ""},
        {"4 4", 0, ""},
        {"0 3", 9,
         "in modul groundwater_flow:\ncolumn index (3) for output-cell must be between 1 and 5 \n"
         "all other cells in this row are nodata!\n"},
        {"4 5", 9,
         "in modul groundwater_flow:\ncolumn index (5) for output-cell must be between 1 and 5 \n"
         "all other cells in this row are nodata!\n"},
        {"5 1", 8, "in modul groundwater_flow\nrow index (5) for output-cell must be between 1 and 4 \n"},
        {"-1 0", 8, "in modul groundwater_flow\nrow index (-1) for output-cell must be between 1 and 4 \n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        GwWorld world(4, 5, kInside);
        GwSection s;
        s.control = c.control;
        s.pointFile = dir.file("point.txt");
        auto gw = world.Build(dir, s);
        // The constructor reports bad input through the error variable and still returns an
        // object, so the code must be checked before the module is used.
        EXPECT_EQ(world.error, c.code) << c.control << world.out.str();
        const std::string out = world.out.str();
        if (c.code != 0) {
            // Other messages come before this one in the stream, so only the end is compared.
            EXPECT_EQ(out.substr(out.size() - std::string(c.message).size()), c.message) << c.control;
            continue;
        }
        // The point file is created for a real cell and not for "0 0", even though a file name is
        // given in both cases.
        const bool on = std::string(c.control) != "0 0";
        EXPECT_EQ(std::filesystem::exists(s.pointFile), on) << c.control;
        if (on) {
            // One layer needs 60 bytes a row, so 262143 / 60 gives room for 4369 whole rows.
            EXPECT_EQ(gw->GetControlPointRows().capacity, 262143 / 60) << c.control;
        }
    }
}

TEST(GwSetup, LayerCountBelowOneIs17) {
    // With these counts the section holds no layer lines at all, so the check has to come before
    // any layer name is used.
    for (int layers : {0, -2}) {
        ScratchDir dir;
        GwWorld world(4, 5, kInside);
        GwSection s;
        s.layers = layers;
        auto gw = world.Build(dir, s);
        EXPECT_EQ(world.error, 17) << layers;
        const std::string out = world.out.str();
        EXPECT_NE(out.find("in modul groundwater_flow: number of layers (" + std::to_string(layers) +
                           ") must be 1 or more\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("number of layers in "), std::string::npos) << out;
    }
}

TEST(GwSetup, ControlPointHeaderPerLayer) {
    ScratchDir dir;
    GwWorld world(4, 5, kInside, 2);
    GwSection s;
    s.layers = 2;
    s.control = "3 4";
    s.pointFile = dir.file("point.txt");
    auto gw = world.Build(dir, s);
    ASSERT_EQ(world.error, 0) << world.out.str();
    // Each layer adds six columns. The tab that ends the first layer's block separates it from the
    // next one.
    EXPECT_EQ(test::ReadFile(s.pointFile),
              "YY\tMM\tDD\tHH\tcontrol_point_fluxes[3][4]"
              "[lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t[lr: 1, up]\t[lr: 1, down]\t"
              "[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t[lr: 2, 4]\t[lr: 2, up]\t[lr: 2, down]\t\n");
    // 2 * 24 + 36 = 84 bytes a row, and the integer division 262143 / 84 gives 3120 rows. More
    // layers therefore mean fewer rows between flushes.
    EXPECT_EQ(gw->GetControlPointRows().capacity, 262143 / (2 * 24 + 36));
    // The array is one longer than the twelve value columns of the header for two layers.
    EXPECT_EQ(gw->GetControlPointRows().rows[1].values.size(), 13u);
}

TEST(GwSetup, ControlPointFileThatCannotBeCreatedIs61) {
    ScratchDir dir;
    GwWorld world(4, 5, kInside);
    GwSection s;
    s.control = "1 1";
    // The directory does not exist, so creating the file with its header already fails during
    // construction and not at the first flush.
    s.pointFile = dir.file("missing/point.txt");
    auto gw = world.Build(dir, s);
    EXPECT_EQ(world.error, 61);
    const std::string tail = "error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n";
    EXPECT_EQ(world.out.str().substr(world.out.str().size() - tail.size()), tail);
}

TEST(GwSetup, RequiredGrids) {
    struct Case {
        const char* missing;
        int layers;
        bool relCellArea;
        int code;
    };
    // Some grids are required only in certain setups: the kolmation between two layers, and
    // CellSizeX and CellSizeY once RelCellArea exists. The first two cases succeed without any of
    // these three cell grids.
    const Case cases[] = {
        {"", 1, false, 0},
        {"", 2, false, 0},
        {"gw_kolmation_1", 2, false, 33},
        {"gw_boundary_fix_q_2", 2, false, 33},
        {"CellSizeX", 1, true, 33},
        {"CellSizeY", 1, true, 33},
        {"", 1, true, 0},
        {"baseflow", 1, false, 33},
        {"[elevation_model]", 1, false, 33},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        GwWorld world(4, 5, kInside, c.layers);
        // All three grids are added together, so the rename below can take away exactly one of
        // them.
        if (c.relCellArea) {
            world.AddGrid("RelCellArea", 1);
            world.AddGrid("CellSizeX", 1000);
            world.AddGrid("CellSizeY", 1000);
        }
        // Renamed and not cleared, since an empty name marks a free entry and would open a gap in
        // the table.
        if (*c.missing) world.grids[static_cast<std::size_t>(world.Find(c.missing))].internal_name = "renamed";
        GwSection s;
        s.layers = c.layers;
        auto gw = world.Build(dir, s);
        EXPECT_EQ(world.error, c.code) << c.missing << world.out.str();
        if (c.code == 33) {
            EXPECT_NE(world.out.str().find(std::string(c.missing) + " not found in memory"), std::string::npos);
        }
    }
}

TEST(GwSetup, TwoLayersRegisterTwentyConsecutiveEntries) {
    ScratchDir dir;
    GwWorld world(4, 5, kInside, 2);
    world.Fill("groundwater_distance", -1.5f);
    // One cell is raised by 20 m, so values taken from a neighbour or from a common elevation
    // would be noticed.
    world.Grid("[elevation_model]")[2][3] = 120;
    world.Fill("aquifer_thickness_1", 7);
    world.Fill("gw_k_x_1", 2e-4f);
    world.Fill("gw_k_y_1", 3e-4f);
    GwSection s;
    s.layers = 2;
    s.prefix = "out/";
    // Taken after the world's own grids are registered and before Build, so it is the index of the
    // module's first entry.
    const int first = FirstFreeGridEntry(world.grids.data());
    auto gw = world.Build(dir, s);
    ASSERT_EQ(world.error, 0) << world.out.str();
    // The start heads of all layers come first, followed by nine entries for each layer: 2 + 2 * 9
    // = 20. Code that uses offsets relies on this order, and the second "old old" entry repeats
    // the name of the first.
    const std::vector<std::string> expected = {
        "gw_head_1", "gw_head_2",
        "gw_head_old_1", "gw_head_old_old_1", "gw_head_old_old_1", "gw_transmissivity_x_1", "gw_transmissivity_y_1",
        "gw_flow_x_1", "gw_flow_y_1", "gw_leakage_1", "aquifer_upper_limit1",
        "gw_head_old_2", "gw_head_old_old_2", "gw_head_old_old_2", "gw_transmissivity_x_2", "gw_transmissivity_y_2",
        "gw_flow_x_2", "gw_flow_y_2", "gw_leakage_2", "aquifer_upper_limit2"};
    EXPECT_EQ(world.NamesFrom(first), expected);
    auto entry = [&](int offset) -> const MemoryGrid& { return world.grids[static_cast<std::size_t>(first + offset)]; };
    EXPECT_EQ(entry(0).file_name, "out/heads1.asc");
    // The flows are written under the names read for the transmissivities.
    EXPECT_EQ(entry(7).file_name, "out/qx1.asc");
    EXPECT_EQ(entry(8).file_name, "out/qy1.asc");
    // The transmissivities have no name of their own in the section, so their internal name serves
    // as file name.
    EXPECT_EQ(entry(5).file_name, "gw_transmissivity_x_1");
    // Both "old old" entries show the start heads.
    EXPECT_EQ(entry(3).data, entry(2).data);
    EXPECT_EQ(entry(4).data, entry(2).data);

    float** top2 = world.Grid("aquifer_upper_limit2");
    float** top1 = world.Grid("aquifer_upper_limit1");
    for (int r = 1; r <= 4; ++r) {
        for (int c = 1; c <= 5; ++c) {
            // Cell (4, 5) is outside the area and must hold nodata in the module's grids, so that
            // they can be read with the same mask as the input.
            if (!world.Inside(r, c)) {
                for (const char* n : {"gw_head_1", "gw_head_old_2", "gw_transmissivity_x_1", "gw_flow_x_2",
                                      "aquifer_upper_limit2"})
                    EXPECT_EQ(world.Grid(n)[r][c], kNodata) << n;
                continue;
            }
            const float elevation = (r == 2 && c == 3) ? 120.0f : 100.0f;
            EXPECT_FLOAT_EQ(top1[r][c], elevation);
            // A layer starts where the one above ends: at (2, 3) the tops are 120 and 120 - 7 =
            // 113.
            EXPECT_FLOAT_EQ(top2[r][c], elevation - 7);
            for (const char* n : {"gw_head_1", "gw_head_2", "gw_head_old_1", "gw_head_old_2"})
                EXPECT_FLOAT_EQ(world.Grid(n)[r][c], elevation - 1.5f) << n;
            // The heads of the previous step and the relaxation memory also begin at the start
            // heads, so the first step does not work with unset values.
            EXPECT_FLOAT_EQ(gw->PreviousStepHeads(2)[r][c], elevation - 1.5f);
            EXPECT_FLOAT_EQ(gw->RelaxationMemory(1)[r][c], elevation - 1.5f);
            // Water-filled thickness times conductivity: the head lies 1.5 m below the top of a 7
            // m layer, so 5.5 * 2e-4 = 1.1e-3. The y direction uses its own 3e-4.
            EXPECT_FLOAT_EQ(world.Grid("gw_transmissivity_x_1")[r][c], (7 - 1.5f) * 2e-4f);
            EXPECT_FLOAT_EQ(world.Grid("gw_transmissivity_y_1")[r][c], (7 - 1.5f) * 3e-4f);
            EXPECT_EQ(world.Grid("gw_flow_y_1")[r][c], 0);
        }
    }
}

TEST(GwSetup, StartHeadsFromTheirFilesWithReadParameter1) {
    ScratchDir dir;
    GwWorld world(2, 2, {1, 1, 1, 0});
    // These heads are far from the 98 that elevation and distance would give, so they can only
    // come from the file. The -9999 falls on the cell outside the area.
    dir.write("heads1.asc", test::AsciiGrid({{11, 12}, {13, -9999}}));
    GwSection s;
    s.readParameter = 1;
    // The prefix turns "heads1.asc" into a path inside the scratch directory, where the file was
    // just written.
    s.prefix = dir.file("");
    auto gw = world.Build(dir, s);
    ASSERT_EQ(world.error, 0) << world.out.str();
    float** h = world.Grid("gw_head_1");
    EXPECT_EQ(h[1][1], 11);
    EXPECT_EQ(h[1][2], 12);
    EXPECT_EQ(h[2][1], 13);
    // The old heads are taken from the heads that were read, not from the groundwater distance.
    EXPECT_EQ(world.Grid("gw_head_old_1")[2][1], 13);
}

TEST(GwSetup, GridTableWithoutRoomIs12) {
    struct Case {
        int occupyFrom;  // offset behind the first free entry; -1 all
        const char* message;
    };
    // Either the table is full, or a single taken entry breaks the run of ten that one layer
    // needs. Both count as no room, though entries behind the taken one are free.
    const Case cases[] = {
        {-1, "no free grid (gridmaxanzahl must be larger than 500)!\n"},
        {4, "no free grid (gridmaxanzahl must be larger than 500)!\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        GwWorld world(2, 2, {1, 1, 1, 0});
        const int first = FirstFreeGridEntry(world.grids.data());
        if (c.occupyFrom < 0) {
            world.Occupy(first, gridmaxanzahl - 1);
        } else {
            world.Occupy(first + c.occupyFrom, first + c.occupyFrom);
        }
        auto gw = world.Build(dir, GwSection{});
        EXPECT_EQ(world.error, 12);
        const std::string out = world.out.str();
        EXPECT_EQ(out.substr(out.size() - std::string(c.message).size()), c.message);
        if (c.occupyFrom >= 0) {
            // The foreign entry keeps its name: the module must stop before it overwrites a grid
            // that belongs to someone else.
            EXPECT_EQ(world.grids[static_cast<std::size_t>(first + c.occupyFrom)].internal_name,
                      "taken_" + std::to_string(first + c.occupyFrom));
        }
    }
}

TEST(GwSetup, LakeSection) {
    const char* box = "\n\n=======================================\n";
    struct Case {
        const char* pondLine;
        bool lakeGrid, pondGrid;
        const char* lake;
        int code;
        std::string message;
    };
    // A missing lake grid gives a warning and switches lakes off, while the other conflicts are
    // errors. Flag 0 gives 212; flag 1 without a pond grid gives 28; an init method other than 1
    // or 2 gives 211.
    const Case cases[] = {
        {"1\n", false, true, "[lake_model]\n1\n1\n", 0,
         "WARNING --> no LAKE-grid was found in groundwater_flow\nLake modelling is switched off for "
         "groundwater_flow.\n"},
        {"", true, false, "[lake_model]\n0\n", 0, ""},
        {"1\n", true, true, "[lake_model]\n1\n2\n", 0, ""},
        {"0\n", true, true, "[lake_model]\n1\n1\n", 212,
         std::string(box) + "!!!! ERROR !!!! \n\nError in initialization method for [lake_model].\n"
             "pond_use must be set in groundwater_flow\nfor using the [lake_model]\n\n"
             "=======================================\n\n"},
        {"1\n", true, false, "[lake_model]\n1\n1\n", 28,
         std::string(box) + "!!!! ERROR !!!! \n\n\nLAKE-grid was found, but no POND-Grid. For using lakes,"
             "\nboth grids as well as the MAXPOND-grid must be present.\n\n"
             "=======================================\n\n"},
        {"1\n", true, true, "[lake_model]\n1\n3\n", 211,
         std::string(box) + "!!!! ERROR !!!! \n\n Error in initialization method for [lake_model].\n"
             "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"
             "In either case, theta_soil will be set to saturation,\nif the cell is marked as lake and POND is > 0. "
             "Also, the groudwater level\nwill be set to 0.\n\n=======================================\n\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        GwWorld world(2, 2, {1, 1, 1, 0});
        if (c.lakeGrid) world.AddGrid("lake_codes", 1);
        if (c.pondGrid) world.AddGrid("ponding_storage", 0);
        GwSection s;
        s.pondLine = c.pondLine;
        s.lake = c.lake;
        auto gw = world.Build(dir, s);
        EXPECT_EQ(world.error, c.code) << c.lake << world.out.str();
        const std::string out = world.out.str();
        if (!c.message.empty()) {
            ASSERT_GE(out.size(), c.message.size());
            EXPECT_EQ(out.substr(out.size() - c.message.size()), c.message) << c.lake;
        }
        if (c.code == 0 && c.lakeGrid) {
            // A line holding just 1 after the section name means lakes are on; the method of that
            // case is 2. When lakes are off, the method stays 0 as well.
            const bool on = std::string(c.lake).find("\n1\n") != std::string::npos;
            EXPECT_EQ(gw->GetLakeFlowControl(), on ? 1 : 0);
            EXPECT_EQ(gw->GetLakeInitMethod(), on ? 2 : 0);
        }
        // Checked for failures too: whichever way the constructor ends, it no longer holds the
        // control file.
        EXPECT_EQ(gw->ControlFile(), nullptr);
    }
}

TEST(GwSetup, SwitchedOffItReadsNothingMoreAndDoesNothing) {
    ScratchDir dir;
    GwWorld world(2, 2, {1, 1, 1, 0});
    GwSection s;
    // The rest of the section is still written to the file, so the single output line shows that
    // reading stops after the flow control.
    s.method = 0;
    auto off = world.Build(dir, s);
    EXPECT_EQ(world.error, 0);
    EXPECT_EQ(world.out.str(), "initializing module groundwater_flow\n");
    // A caller need not ask whether the module is on: setters, time step, flush and release must
    // all accept a module that has no grids and no buffers.
    off->SetQgArray(world.Runoff(0));
    off->SetRiverflowTable(world.Riverflow());
    off->RunTimeStep(24, 1, 1, 2000);
    off->FlushOutputs();
    off->FreeMemory();
    EXPECT_EQ(world.out.str(), "initializing module groundwater_flow\n");
    // With one layer, gw_boundary_fix_q_1 is the last grid the world adds. The entry behind it is
    // still free, so the module registered nothing.
    EXPECT_EQ(FirstFreeGridEntry(world.grids.data()), world.Find("gw_boundary_fix_q_1") + 1);
}

}  // namespace
}  // namespace tamsel
