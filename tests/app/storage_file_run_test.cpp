// The storage-content file of a whole run of the example with the soil model
// and the routing on: one file, the routing's section first, the soil's after.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "app/modapuzr.h"
#include "tests/support/test_support.h"

namespace tamsel {
namespace {

using test::ReadFile;

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(StorageFileRun, TheSoilSectionFollowsTheRoutingSectionInOneFile) {
    test::ScratchDir dir;
    std::string control = ReadFile(test::CopyExampleCatchment(dir));
    auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = control.find(from);
        ASSERT_NE(at, std::string::npos) << "not in the example: " << from;
        control.replace(at, from.size(), to);
    };
    ASSERT_NE(control.find("[routing_model]\n1       method\n"), std::string::npos) << "the example routes";
    replace("24      end hour\n31      end day\n12      end month\n2015    end year\n",
            "24      end hour\n3       end day\n1       end month\n2012    end year\n");
    ASSERT_NE(control.find("soil_storage.ini  storage content file"), std::string::npos);
    const std::string path = dir.write("run.cntrl", control);
    test::WorkingDirectory here(dir.path());
    std::ostringstream out;
    std::string arg1 = path;
    char arg0[] = "tamselrun";
    char* argv[] = {arg0, arg1.data(), nullptr};
    int status = -1;
    {
        ModellApplication app(&out, 2, argv, 1);
        status = app.run();
        app.ClearMemory();
    }
    ASSERT_EQ(status, 0) << out.str();

    const std::string text = ReadFile(dir.file("soil_storage.ini"));
    EXPECT_EQ(text.rfind("[routing_model]\n", 0), 0u) << text.substr(0, 200);
    EXPECT_EQ(Count(text, "[routing_model]"), 1);
    EXPECT_EQ(Count(text, "[unsatzon_model]"), 1);
    // The last block's "\n\n", the section's closing "\n", then the soil's section.
    const std::size_t soil = text.find("[unsatzon_model]\n");
    ASSERT_NE(soil, std::string::npos) << text;
    // the line of the reservoir count or of the last reservoir ends the block
    ASSERT_GE(soil, 5u);
    EXPECT_EQ(text.substr(soil - 5, 5), ")\n\n\n\n") << text.substr(soil - 40, 60);
    EXPECT_EQ(text.find("storage.ftz"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("storage.ftz")));
}

}  // namespace
}  // namespace tamsel
