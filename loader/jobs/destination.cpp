/*
 * Cleans the directory and name a copy goes to, checks that the name is one plain folder name, and
 * parses their join into a destination location in the given form.
 */
#include "loader/jobs/destination.h"

CnString trim_destination_part(char const* text)
{
    CnString part(text ? text : "");
    part.trim("\\/ ");
    return part;
}

CnString trim_destination_directory(char const* text)
{
    CnString part(text ? text : "");
    part.trim(" ");
    part.trim_right("\\/ ");
    return part;
}

bool is_plain_folder_name(CnString const& name)
{
    // An empty name or "." would make the target the directory itself.
    if (name.is_empty() || name == CnString(".")) return false;
    return name.find("..") < 0 && name.find_first_of("\\/:") < 0;
}

bool parse_destination(char const* directory, char const* name, CnString const& source_name,
    LocationForm form, CImageLocation& destination)
{
    CnString const folder = trim_destination_directory(directory);
    CnString target_name = trim_destination_part(name);
    // A name of only separators, such as " / ", trims to empty and takes the source's name, which
    // is checked below like any other.
    if (target_name.is_empty()) target_name = source_name;
    if (folder.is_empty() || !is_plain_folder_name(target_name)) return false;
    if (!destination.parse((folder + "\\" + target_name).c_str())) return false;
    destination.set_form(form);
    return true;
}
