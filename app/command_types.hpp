// The page's command wrappers, one per row of the command table, written at build time into the
// interface's sources (by kestrelink_record_types) from the rows' argument records: each wrapper
// takes the record's fields in order under their keys and sends them under the same keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app::command_types {

// The wrapper's name of a command: "get_game_profile" gives "getGameProfile".
std::string wrapper_name(std::string_view command);

struct Files {
  std::string records;   // records.ts: the records, then those only the commands name
  std::string commands;  // commands.ts: the wrappers, importing from records.ts
  // The names that two different types would share; the files are not to be written then.
  std::vector<std::string> clashes;
};
Files typescript();

}  // namespace app::command_types
