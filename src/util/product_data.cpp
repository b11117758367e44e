#include "util/product_data.h"

#include <cstdlib>

#include "util/firmware_statement.h"

namespace ostrel {

namespace {

constexpr int kFirmwareVersionsFeature = 103;

}  // namespace

std::optional<std::string> ProductFeature(const pugi::xml_node& product, int id, std::string* list,
                                          std::size_t size) {
  if (!product) {
    return std::nullopt;
  }
  for (const pugi::xpath_node& found : product.select_nodes("features/category/features/feature")) {
    const pugi::xml_node feature = found.node();
    if (std::atoi(feature.child("id").child_value()) != id) {
      continue;
    }
    const pugi::xml_node value = feature.child("value");
    const pugi::xml_node first = value.first_child();
    const std::string form = first.type() == pugi::node_element ? first.name() : "";
    if (form == "min" || form == "max" || form == "def" || form == "inc" || form == "pub") {
      for (const char* part : {"pub", "def", "max"}) {
        const std::string text = value.child(part).child_value();
        if (!text.empty()) {
          return text;
        }
      }
      return std::nullopt;
    }
    if (form == "val") {
      if (list != nullptr && size != 0) {
        for (const pugi::xml_node entry : value.children("val")) {
          const std::string text = entry.child_value();
          if (list->size() + text.size() + 2 < size) {
            list->append(text).append(",");
          }
        }
      }
      continue;
    }
    if (form == "items") {
      if (list != nullptr && size != 0) {
        bool first_item = true;
        for (const pugi::xml_node item : value.child("items").children("item")) {
          const std::string text = item.child("name").child_value();
          const std::size_t separator = first_item ? 0 : 1;
          if (list->size() + separator + text.size() + 2 < size) {
            list->append(separator, ',').append(text);
            first_item = false;
          }
        }
      }
      return std::string("multiple_items");
    }
    return std::string(value.child_value());
  }
  return std::nullopt;
}

std::optional<std::string> OfferedVersionOfProduct(const pugi::xml_document& products,
                                                   const std::string& name, const std::string& prefix) {
  for (const pugi::xml_node product : products.child("velmora_products").children("velmora_product")) {
    if (product.child("name").child_value() != name) {
      continue;
    }
    const std::optional<std::string> versions = ProductFeature(product, kFirmwareVersionsFeature, nullptr, 0);
    return versions ? OfferedVersion(*versions, prefix) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace ostrel
