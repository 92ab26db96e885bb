#pragma once
// The two calls with which the interface program hands a service program its
// context and its session ("init_client_context", "init_user_info"), read the
// same way in every service. Each reads every member first (a member of the
// wrong type throws json_args::ArgumentError), so a bad request stores
// nothing.
#include <json/value.h>

namespace hand_over {

// The client's version, device, name, OS, user agent and program folder into
// ClientContext and GLobalData; crash reports name the device from then on.
void ApplyClientContext(const Json::Value& data);

// The hosts (GLobalData keeps only the first hand-over's), then the session
// as one snapshot (session_snapshot::Publish); crash reports name the user
// from then on.
void PublishSession(const Json::Value& data);

}  // namespace hand_over
