#pragma once
// The web addresses the start page fetches and links to, kept in the
// preferences ("[Home]" of config.ini). Every one is empty by default: an
// empty address starts no request and shows no card or link.

#include <string>

namespace pyrelith {

struct Web_Addresses {
    std::string tutorial_list;  // JSON video list of tutorials
    std::string stream_list;    // JSON video list of live streams
    std::string channel_feed;   // channel feed address with one "%s" for the channel id
    std::string channel_id;
    std::string player_prefix;  // the embedded-player prefix looked for in the feed
    std::string watch_page;     // watch-page address with one "%s" for the video id
    std::string thumbnail;      // video picture address with one "%s" for the video id
    std::string discord, forum, facebook, youtube, linkedin, x;  // side-panel links
    friend bool operator==(const Web_Addresses&, const Web_Addresses&) = default;
};

}  // namespace pyrelith
