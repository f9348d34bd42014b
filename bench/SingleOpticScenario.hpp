#pragma once

// The single-optic device of the simulator's scenarios, with updates of a benchmark's making
// that the driver plays on request. The program names the scenario folder: VXR_SCENARIO_DIR.

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace VXR::ImagePipeline::Bench {

// x' = a x + b y + e, y' = c x + d y + f: a turn by `degrees` about the picture's centre.
inline boost::json::array Turn(double degrees, double width, double height)
{
    const double r = degrees * std::acos(-1.0) / 180.0;
    const double c = std::cos(r);
    const double s = std::sin(r);
    const double cx = width / 2;
    const double cy = height / 2;
    return {c, -s, s, c, cx - c * cx + s * cy, cy - s * cx - c * cy};
}

// The device has a crop, a straightening table and a rotation matrix. The driver's steps give
// the straightening edge one table (one descriptor per edge), so its record is the one-table
// shape of the large size.
class SingleOpticScenario {
public:
    SingleOpticScenario()
    {
        std::ifstream file(std::string(VXR_SCENARIO_DIR) + "/single-optic.json");
        std::ostringstream text;
        text << file.rdbuf();
        m_Scenario = boost::json::parse(text.str());
    }

    // The rotation step's transform with this matrix.
    static boost::json::object Rotation(boost::json::array matrix)
    {
        boost::json::object change{{"channel", 0}, {"step", "trfm_rotate"}, {"transform_channel", 0}};
        change["matrices"] = boost::json::array{std::move(matrix)};
        return change;
    }

    // The straightening step's transform with its table sampled from this affine map.
    boost::json::object Straightening(boost::json::array affine) const
    {
        const boost::json::object& table = Transform(m_Scenario, "horizon_straightening");
        boost::json::object grid = table.at("tables").at(0).as_object();
        grid["affine"] = std::move(affine);
        boost::json::object change = table;
        change["tables"] = boost::json::array{grid};
        return change;
    }

    // The changes, then one notification with an entry for each step, so none replaces another.
    static boost::json::object Update(boost::json::array changes, const std::vector<std::string>& steps)
    {
        boost::json::array notify;
        for (const auto& step : steps) {
            notify.push_back(boost::json::object{{"transform_channel", 0}, {"channel", 0}, {"names", step}});
        }
        return boost::json::object{{"changes", std::move(changes)}, {"notify", std::move(notify)}};
    }

    // The device starts with this transform in place of its step's.
    void SetInitial(boost::json::object transform)
    {
        const std::string step(transform.at("step").as_string());
        Transform(m_Scenario, step.c_str()) = std::move(transform);
    }

    // The whole scenario with these updates, played only on request.
    std::string Text(boost::json::array updates) const
    {
        boost::json::value scenario = m_Scenario;
        scenario.at("camera").as_object()["updates"] = std::move(updates);
        return boost::json::serialize(scenario);
    }

private:
    // The file's transform of `step`, which the device has.
    template <typename TValue>
    static std::conditional_t<std::is_const_v<TValue>, const boost::json::object, boost::json::object>& Transform(
        TValue& scenario, const char* step)
    {
        auto& transforms = scenario.at("camera").at("transforms").as_array();
        const auto found = std::find_if(
            transforms.begin(), transforms.end(), [&](const auto& t) { return t.at("step") == step; });
        return found->as_object();
    }

    boost::json::value m_Scenario;
};

} // namespace VXR::ImagePipeline::Bench
