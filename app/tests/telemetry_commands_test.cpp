// The endpoint tree tools through the command table: each argument is read under its one key.
#include "command_fixture.hpp"

namespace {

using app_test::CommandTest;
using nlohmann::json;

class TelemetryCommands : public CommandTest {};

TEST_F(TelemetryCommands, EachArgumentIsReadUnderItsOneKey) {
  EXPECT_NE(error_of("export_tsw_subtree", json{{"node_path", "Root"}})
                .find("missing required key nodePath"),
            std::string::npos);
  EXPECT_NE(error_of("open_export_folder", json{{"file_path", "/x"}})
                .find("missing required key filePath"),
            std::string::npos);
}

}  // namespace
