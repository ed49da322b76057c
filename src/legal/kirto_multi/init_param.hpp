// The records of the start-up file kiq_config.json: the encoded configuration and, per
// jurisdiction, its encoded law lists. Plain values; read once at start-up.
#pragma once

#include <string>
#include <vector>

namespace kirto_multi {

struct InitParamHou {
  std::string file_nm;
  std::string json;  // base64 of a ZIP archive whose first entry is a JSON array of Hourei
};

struct InitParamJtt {
  std::string jtt_cd;
  std::vector<InitParamHou> hourei_json_list;
};

struct InitParam {
  std::string config;  // base64 of a ZIP archive whose first entry is the configuration JSON
  std::vector<InitParamJtt> jititai_list;
};

}  // namespace kirto_multi
