// Filling a listing by the root and the branch rules.
#include "tree/listing.hpp"

#include "dos/failure.hpp"

#include <new>
#include <string>

namespace morvile {
namespace {

constexpr std::string_view every_name = "*.*";

std::string pattern_in(std::string_view dir) {
    std::string pattern;
    pattern.reserve(dir.size() + every_name.size());
    pattern.append(dir);
    pattern.append(every_name);
    return pattern;
}

} // namespace

Listing::Listing() {
    try {
        entries_.reserve(listing_capacity);
    } catch (const std::bad_alloc&) {
        fail(code::no_storage, place::listing);
    }
}

Listing list_root(DirectorySearch& search, std::string_view dir) {
    Listing listing;
    SearchRecord record;
    SearchStatus status = search.find_first(pattern_in(dir), attribute::directory, record);
    while (status == search_found && !listing.full()) {
        if (!record.entry.name.is_dot_or_dot_dot())
            listing.add(record.entry);
        status = search.find_next(record);
    }
    return listing;
}

Listing list_branch(DirectorySearch& search, std::string_view dir) {
    Listing listing;
    const std::string pattern = pattern_in(dir);
    SearchRecord record;

    SearchStatus status = search.find_first(pattern, attribute::archive, record);
    while (status == search_found && !listing.full()) {
        listing.add(record.entry);
        status = search.find_next(record);
    }

    // Started even when the files filled the listing, as the second search always is.
    status = search.find_first(pattern, attribute::directory, record);
    while (status == search_found && !listing.full()) {
        if (tree_descends_into(record.entry) && !record.entry.name.is_dot_or_dot_dot())
            listing.add(record.entry);
        status = search.find_next(record);
    }
    return listing;
}

} // namespace morvile
