#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace ostrel {

// A product's feature as the client reads it, for everyone who reads product data (the client, and the
// update server that signs what the client will check): the first feature whose id reads as `id` as a
// number ("0103" is 103); a min/max/def/inc/pub form gives its pub, else def, else max text; a val form adds
// its values to `list` (each followed by a comma, within `size`) and the search goes on; an items form adds
// the item names to `list` comma-separated and gives "multiple_items"; any other value its text. Nothing
// when no feature has the id (or a ranged one has none of the three).
std::optional<std::string> ProductFeature(const pugi::xml_node& product, int id, std::string* list,
                                          std::size_t size);

// The version the product named `name` is offered in for the firmware prefix, read as the client reads it
// (the firmware versions feature, then OfferedVersion); nothing when the document offers none.
std::optional<std::string> OfferedVersionOfProduct(const pugi::xml_document& products,
                                                   const std::string& name, const std::string& prefix);

}  // namespace ostrel
