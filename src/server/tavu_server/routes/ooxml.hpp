#pragma once

#include "http/message.hpp"

namespace tavu_server::routes::ooxml {

// POST /parse-ooxml: a .docx file named by `file_path`, or Word XML text, read into paragraphs.
http::Handler parse_ooxml();

}  // namespace tavu_server::routes::ooxml

namespace tavu_server::routes::chunk {

// POST /chunk: Word XML text cut into chunks by its structure.
http::Handler chunk();

}  // namespace tavu_server::routes::chunk
