#pragma once

#include "http/message.hpp"

namespace tavu_server::routes::numbering {

// POST /find-numberings: the references and, on request, the own number of every paragraph.
http::Handler find_numberings();

}  // namespace tavu_server::routes::numbering

namespace tavu_server::routes::reference_resolver {

// POST /resolve-numbering-references: the paragraph each anchor points at.
http::Handler resolve_numbering_references();

}  // namespace tavu_server::routes::reference_resolver

namespace tavu_server::routes::reference_renumber {

// POST /plan-reference-renumbering: the new texts of the anchors after a renumbering.
http::Handler plan_reference_renumbering_route();

}  // namespace tavu_server::routes::reference_renumber
