/*
 * Builds the JSON reply of the controller readout, with an entry for each slot whether or not it
 * is connected.
 */
#include "shared/controllers.h"

namespace ombrix {

json::object controllersReply(const std::array<platform::xinputState, 4>& slots) {
  json::array controllers;
  for (const platform::xinputState& s : slots) {
    json::object o;
    // The order of these calls is the documented member order, so a new member's place matters.
    o.emplace("index", s.index);
    o.emplace("connected", s.connected);
    o.emplace("packet", s.packet);
    o.emplace("buttons", s.buttons);
    o.emplace("lt", s.lt);
    o.emplace("rt", s.rt);
    o.emplace("lx", s.lx);
    o.emplace("ly", s.ly);
    o.emplace("rx", s.rx);
    o.emplace("ry", s.ry);
    controllers.push_back(std::move(o));
  }
  json::object reply;
  reply.emplace("controllers", std::move(controllers));
  return reply;
}

}  // namespace ombrix
