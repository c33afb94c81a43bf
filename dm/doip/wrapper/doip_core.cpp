#include "wrapper/doip_core.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <stdexcept>

#include "core/message.h"
#include "oz/dm/doip/DoIPPowerModeInformation.h"
#include "oz/dm/doip/VINInformation.h"
#include "oz/dm/foundation/logging.h"

namespace oz::dm::doip::wrapper {

namespace {

using nlohmann::json;

constexpr std::uint32_t max_payload = 0x100000;
constexpr std::uint16_t first_functional_pdu = 16;
constexpr std::uint16_t max_nack_bytes = 4;

// What the application services answered before the core was entered, for
// the core's callouts on this thread: their waits must hold neither the core
// nor anyone waiting for it.
struct Service_answers {
    const Doip_core* owner = nullptr;
    bool power_mode_asked = false;
    std::uint8_t power_mode = app_interface::power_mode_not_ready;
    bool vin_asked = false;
    bool vin_known = false;
    app_interface::Vin vin{};
};
thread_local Service_answers t_service_answers;

// Sets this thread's answers for one entry into the core.
class Answers_scope {
public:
    explicit Answers_scope(const Service_answers& answers) : m_outer(t_service_answers) { t_service_answers = answers; }
    ~Answers_scope() { t_service_answers = m_outer; }
    Answers_scope(const Answers_scope&) = delete;
    Answers_scope& operator=(const Answers_scope&) = delete;

private:
    Service_answers m_outer;
};

// One entry into the core on this thread: the upper layer holds back its
// callouts to the diagnostic communication core until the outermost one has
// left, so that they run without the core's lock.
class Core_entry {
public:
    explicit Core_entry(Upper_layer_if* upper) : m_upper(upper)
    {
        if (m_upper != nullptr) {
            m_upper->core_entered();
        }
    }
    ~Core_entry()
    {
        if (m_upper != nullptr) {
            m_upper->core_left();
        }
    }
    Core_entry(const Core_entry&) = delete;
    Core_entry& operator=(const Core_entry&) = delete;

private:
    Upper_layer_if* m_upper;
};

// A whole number within [0, max]; anything else refuses the configuration
// instead of being cut to the field's width.
template <typename T>
T whole_number(const json& value, const std::string& what)
{
    if (!value.is_number_integer()) {
        // The JSON library's own type error for a non-number.
        if (!value.is_number()) {
            return value.get<T>();
        }
        throw std::invalid_argument("DoIP configuration: " + what + " must be a whole number");
    }
    const auto number = value.get<std::int64_t>();
    if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max()) {
        throw std::out_of_range("DoIP configuration: " + what + " = " + value.dump() + " is out of range");
    }
    return static_cast<T>(number);
}

// An array's elements, an object's member values in key order, or a single
// value.
std::vector<json> elements_of(const json& value)
{
    std::vector<json> result;
    if (value.is_array() || value.is_object()) {
        for (const auto& element : value) {
            result.push_back(element);
        }
    } else if (!value.is_null()) {
        result.push_back(value);
    }
    return result;
}

template <std::size_t N>
std::array<std::uint8_t, N> byte_list(const json& value, const std::string& what)
{
    if (!value.is_array()) {
        (void)value.get<std::vector<std::uint8_t>>(); // the JSON library's type error
    }
    if (value.size() != N) {
        throw std::invalid_argument("DoIP configuration: " + what + " needs exactly " + std::to_string(N) + " bytes");
    }
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) {
        bytes[i] = whole_number<std::uint8_t>(value[i], what);
    }
    return bytes;
}

} // namespace

Doip_core::Doip_core(Lower_layer_if& lower, Upper_layer_if* upper, std::unique_ptr<Doip_if> doip,
                     std::unique_ptr<app_interface::Power_mode_handler_if> power_mode, std::uint16_t cycle_time_ms,
                     std::unique_ptr<app_interface::Vin_handler_if> vin)
    : m_lower(lower), m_upper(upper), m_doip(std::move(doip)), m_cycle_time_ms(cycle_time_ms),
      m_vin_source(vin ? std::move(vin)
                       : std::make_unique<app_interface::Vin_handler<oz::dm::doip::proxy::VINInformationProxy>>()),
      m_power_mode(std::move(power_mode))
{
    if (!m_doip) {
        m_doip = std::make_unique<Doip_wrapper>(static_cast<core::Core_callouts&>(*this));
    }
    if (!m_power_mode) {
        m_power_mode = std::make_unique<
            app_interface::Power_mode_handler_wrapper<oz::dm::doip::proxy::DoIPPowerModeInformationProxy>>();
    }
}

Doip_core::~Doip_core() { shutdown(); }

// --- configuration -------------------------------------------------------------

void Doip_core::set_config(const oz::dm::foundation::configuration::Configuration& configuration)
{
    const json doip = configuration.get_doip();
    const json sw_cluster = configuration.get_sw_cluster();
    set_address_config(sw_cluster);
    set_entity_config(doip);
    std::lock_guard lock(m_core_mutex);
    build_core_configuration();
}

void Doip_core::set_address_config(const json& sw_cluster)
{
    const json& addresses = sw_cluster.at("addresses");
    const auto physical = whole_number<std::uint16_t>(addresses.at("physical"), "physical address");
    std::vector<std::uint16_t> functional;
    if (addresses.contains("functional")) {
        for (const auto& element : elements_of(addresses["functional"])) {
            functional.push_back(whole_number<std::uint16_t>(element, "functional address"));
        }
    }
    m_upper->set_target_addresses(physical, functional);
    m_address_count = static_cast<std::uint16_t>(functional.size() + 1);
}

void Doip_core::set_tester_config(const json& doip)
{
    const std::vector<json> testers = doip.contains("tester") ? elements_of(doip["tester"]) : std::vector<json>{};
    if (testers.size() > max_testers) {
        OZ_DM_LOG_ERROR("DoIP configuration error: Exceeds the allowed testers threshold [" +
                        std::to_string(max_testers) + "]. Using maximum allowed testers ");
    }
    m_udp_connections.push_back({0, 0, 0});
    m_announcement_connections.push_back({1, 0, 0});
    m_channel_target_addresses.reserve(max_testers * m_address_count);
    m_channel_rx_pdus.reserve(max_testers * m_address_count);

    std::uint16_t slot = 0;
    std::uint16_t socon = 2;
    std::uint16_t functional_pdu = first_functional_pdu;
    std::uint16_t first_route = 0;
    std::vector<std::uint16_t> functional_targets;
    std::vector<std::uint16_t> functional_rx_pdus;
    for (const auto& tester : testers) {
        if (slot == max_testers) {
            break;
        }
        if (m_routes.size() >= max_routes) {
            OZ_DM_LOG_ERROR("DoIP configuration error: Tester cannot be added as every tester needs at least 1 route "
                            "and the maximum number of routes is already reached [" +
                            std::to_string(max_routes) + "]");
            break;
        }
        m_tcp_connections.push_back({socon, socon, 0, 0});
        m_channel_tx_pdus.push_back(slot);
        const auto source = whole_number<std::uint16_t>(tester.at("source"), "tester source");
        auto nack_bytes = whole_number<std::uint16_t>(tester.at("nack_bytes"), "nack_bytes");
        if (nack_bytes > max_nack_bytes) {
            OZ_DM_LOG_ERROR("DoIP configuration error: Previous diagnostic message data size is too big for tester "
                            "with SA[" +
                            std::to_string(source) + "]. Using maximum of " + std::to_string(max_nack_bytes));
            nack_bytes = max_nack_bytes;
        }
        // The tables give every tester slot exactly one channel of its own:
        // the one physical route.
        int physical_routes = 0;
        std::uint16_t route_count = 0;
        const std::vector<json> routes =
            tester.contains("routing") ? elements_of(tester["routing"]) : std::vector<json>{};
        for (const auto& route : routes) {
            if (m_routes.size() >= max_routes) {
                OZ_DM_LOG_ERROR("DoIP configuration error: Route cannot be added as the maximum number of routes is "
                                "already reached [" +
                                std::to_string(max_routes) + "]");
                break;
            }
            const auto target = whole_number<std::uint16_t>(route.at("target"), "route target");
            if (m_upper->is_physical_target(target)) {
                if (++physical_routes > 1) {
                    throw std::invalid_argument("DoIP configuration: tester " + std::to_string(source) +
                                                " has more than one physical route");
                }
                m_routes.push_back({slot, slot});
                m_channel_target_addresses.push_back(target);
                m_channel_rx_pdus.push_back(slot);
                m_routing_activations.push_back(
                    {whole_number<std::uint8_t>(route.at("activation"), "route activation"), 0, 0, 0, 0});
            } else {
                if (functional_pdu >= core::channel_count) {
                    throw std::out_of_range("DoIP configuration: more than " +
                                            std::to_string(core::channel_count - first_functional_pdu) +
                                            " functional routes");
                }
                m_routes.push_back({functional_pdu, slot});
                m_functional_pdus[static_cast<std::uint8_t>(slot)].push_back(functional_pdu);
                functional_targets.push_back(target);
                functional_rx_pdus.push_back(functional_pdu);
                ++functional_pdu;
            }
            ++route_count;
        }
        if (physical_routes == 0) {
            throw std::invalid_argument("DoIP configuration: tester " + std::to_string(source) +
                                        " needs one route to a physical target");
        }
        m_testers.push_back({source, first_route, nack_bytes, route_count});
        first_route = static_cast<std::uint16_t>(first_route + route_count);
        ++socon;
        ++slot;
    }
    // Slots without a tester, so that every connection has a record.
    for (std::uint16_t free_slot = slot; free_slot < tester_slots; ++free_slot) {
        m_tcp_connections.push_back({socon, socon, 0, 0});
        m_channel_tx_pdus.push_back(free_slot);
        m_channel_target_addresses.push_back(0);
        m_channel_rx_pdus.push_back(free_slot);
        ++socon;
    }
    m_channel_target_addresses.insert(m_channel_target_addresses.end(), functional_targets.begin(),
                                      functional_targets.end());
    m_channel_rx_pdus.insert(m_channel_rx_pdus.end(), functional_rx_pdus.begin(), functional_rx_pdus.end());
}

void Doip_core::set_entity_config(const json& doip)
{
    set_tester_config(doip);
    m_entity_id = byte_list<6>(doip.at("EntityId"), "EntityId");
    m_group_id = byte_list<6>(doip.at("GroupId"), "GroupId");
    const auto logical = byte_list<2>(doip.at("LogicalAddr"), "LogicalAddr");
    m_logical_address = static_cast<std::uint16_t>(logical[0] | (logical[1] << 8));
    m_further_action_required = whole_number<std::uint8_t>(doip.at("FurtherActionReq"), "FurtherActionReq");
    m_vin_source.set_config(doip);
    m_vin_source.start_find_service();
    m_power_mode_instance_id =
        doip.contains("power_mode_instance_id") ? doip["power_mode_instance_id"].get<std::string>() : std::string();
    register_socket_connections();
    if (!m_power_mode_instance_id.empty()) {
        m_power_mode->start_find_service(m_power_mode_instance_id);
    }
}

void Doip_core::register_socket_connections()
{
    for (std::uint16_t k = 0; k < m_tcp_connections.size(); ++k) {
        const bool tester = k < m_testers.size();
        m_lower.add_socket_connection(m_tcp_connections[k].rx_pdu_id, 0, k, tester ? m_testers[k].tester_address : 0, 1,
                                      tester);
    }
    m_lower.set_invalid_connection_id(tester_slots);
    for (const auto& c : m_udp_connections) {
        m_lower.add_socket_connection(c.pdu_id, 1, 0, 0, 1, false);
    }
    for (const auto& c : m_announcement_connections) {
        m_lower.add_socket_connection(c.pdu_id, 1, 0, 0, 1, false);
    }
}

void Doip_core::build_core_configuration()
{
    core::Core_configuration& c = m_core_configuration;
    c.tcp_connections = m_tcp_connections;
    c.announcement_connections = m_announcement_connections;
    c.udp_connections = m_udp_connections;
    c.testers = m_testers;
    c.routes = m_routes;
    c.routing_activations = m_routing_activations;
    c.channel_target_addresses = m_channel_target_addresses;
    c.channel_tx_pdus = m_channel_tx_pdus;
    c.channel_rx_pdus = m_channel_rx_pdus;
    c.entity_id = m_entity_id;
    c.group_id = m_group_id;
    c.logical_address = m_logical_address;
    c.further_action_required = m_further_action_required;
    m_doip->doip_init(c);
}

// --- thread and lifecycle --------------------------------------------------------

void Doip_core::start()
{
    m_thread = std::thread([this] { run(); });
    m_running = true;
}

void Doip_core::run()
{
    using clock = std::chrono::steady_clock;
    const auto cycle = std::chrono::milliseconds(m_cycle_time_ms);
    auto deadline = clock::now();
    while (!m_stop_requested) {
        if (m_running && m_lower.are_servers_running()) {
            Service_answers answers{this};
            if (m_vin_source.mode() == app_interface::Vin_source::Mode::service && m_doip->doip_announcement_due()) {
                answers.vin_asked = true;
                answers.vin_known = m_vin_source.get_vin(answers.vin.data());
            }
            {
                const Core_entry entry(m_upper);
                const Answers_scope scope(answers);
                std::lock_guard lock(m_core_mutex);
                m_doip->doip_main_function();
            }
            // Testers whose messages waited for the core get their turn.
            m_lower.pump_all();
        }
        deadline += cycle;
        const auto now = clock::now();
        if (now >= deadline) {
            if (now - deadline > cycle * max_catch_up_cycles) {
                OZ_DM_LOG_WARN(
                    "Doip_core::run: the core thread fell behind by " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - deadline).count()) +
                    " ms; missed cycles are skipped");
                deadline = now;
            }
            continue;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
        timespec request{static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)};
        timespec remaining{};
        while (nanosleep(&request, &remaining) == -1 && errno == EINTR && !m_stop_requested) {
            request = remaining;
        }
    }
}

void Doip_core::set_activation_line(bool on)
{
    const Core_entry entry(m_upper);
    if (on) {
        m_doip->doip_activation_line_switch_active();
    } else {
        m_doip->doip_activation_line_switch_inactive();
    }
    set_so_con_mode(on);
}

void Doip_core::set_so_con_mode(bool online)
{
    const Core_entry entry(m_upper);
    std::lock_guard lock(m_core_mutex);
    if (online) {
        m_doip->doip_so_con_mode_chg(static_cast<std::uint8_t>(m_announcement_connections.empty()
                                                                   ? 1
                                                                   : m_announcement_connections.front().pdu_id),
                                     0);
    } else {
        m_doip->doip_so_con_mode_chg(2, 2);
    }
}

void Doip_core::cancel_requests()
{
    m_power_mode->stop();
    m_vin_source.stop();
}

void Doip_core::shutdown()
{
    if (!m_running) {
        return;
    }
    OZ_DM_LOG_INFO("DM->DOIP->DPC-Core shutdown requested ...");
    m_stop_requested = true;
    cancel_requests();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_vin_source.stop_find_service();
    m_running = false;
}

// --- forwarded operations ------------------------------------------------------------

bool Doip_core::is_tester(std::uint16_t source_address)
{
    return std::any_of(m_testers.begin(), m_testers.end(),
                       [&](const auto& t) { return t.tester_address == source_address; });
}
void Doip_core::doip_soad_if_rx_indication(std::uint16_t rx_pdu_id, const Pdu_info& info)
{
    // The services are asked here, before the core's lock, for the requests
    // whose answers need them.
    // A datagram the core refuses (wrong pattern or length) asks nobody.
    Service_answers answers{this};
    if (info.data != nullptr && info.length >= core::header_length &&
        info.data[0] == static_cast<std::uint8_t>(info.data[1] ^ 0xFF)) {
        const std::uint32_t length = core::read_u32(info.data + 4);
        const bool complete = info.length - core::header_length >= length;
        const auto ask_vin = [&](bool expected_length) {
            if (complete && expected_length) {
                answers.vin_asked = true;
                answers.vin_known = m_vin_source.get_vin(answers.vin.data());
            }
        };
        switch (core::read_u16(info.data + 2)) {
        case core::payload_type::power_mode_request:
            if (length == 0) {
                answers.power_mode_asked = true;
                answers.power_mode = m_power_mode->get_power_mode();
            }
            break;
        case core::payload_type::vehicle_identification_request:
            ask_vin(length == 0);
            break;
        case core::payload_type::vehicle_identification_request_eid:
            ask_vin(length == 6);
            break;
        case core::payload_type::vehicle_identification_request_vin:
            ask_vin(length == 17);
            break;
        default:
            break;
        }
    }
    const Core_entry entry(m_upper);
    const Answers_scope scope(answers);
    m_doip->doip_soad_if_rx_indication(rx_pdu_id, info);
}
void Doip_core::doip_local_ip_addr_assignment_chg(std::uint8_t socon_id, std::uint8_t state)
{
    const Core_entry entry(m_upper);
    m_doip->doip_local_ip_addr_assignment_chg(socon_id, state);
}

void Doip_core::doip_soad_if_tx_confirmation(std::uint16_t tx_pdu_id)
{
    const Core_entry entry(m_upper);
    m_doip->doip_soad_if_tx_confirmation(tx_pdu_id);
}
std::uint8_t Doip_core::doip_soad_tp_copy_rx_data(std::uint16_t connection, const Pdu_info& info,
                                                  std::uint32_t& buffer_size)
{
    const Core_entry entry(m_upper);
    return m_doip->doip_soad_tp_copy_rx_data(connection, info, buffer_size);
}
std::uint8_t Doip_core::doip_soad_tp_start_of_reception(std::uint16_t connection, std::uint32_t length,
                                                        std::uint32_t& buffer_size)
{
    const Core_entry entry(m_upper);
    return m_doip->doip_soad_tp_start_of_reception(connection, length, buffer_size);
}
void Doip_core::doip_soad_tp_tx_confirmation(std::uint16_t connection, std::uint8_t result)
{
    const Core_entry entry(m_upper);
    m_doip->doip_soad_tp_tx_confirmation(connection, result);
}
void Doip_core::doip_soad_tp_rx_indication(std::uint16_t connection, std::uint8_t result)
{
    const Core_entry entry(m_upper);
    m_doip->doip_soad_tp_rx_indication(connection, result);
}
std::uint8_t Doip_core::doip_soad_tp_copy_tx_data(std::uint16_t connection, const Pdu_info& info,
                                                  std::uint32_t& available)
{
    const Core_entry entry(m_upper);
    return m_doip->doip_soad_tp_copy_tx_data(connection, info, available);
}
std::uint32_t Doip_core::get_max_payload_length() { return max_payload; }

std::uint8_t Doip_core::doip_tp_transmit(std::uint16_t tx_pdu_id, const Pdu_info& info)
{
    const Core_entry entry(m_upper);
    return m_doip->doip_tp_transmit(tx_pdu_id, info);
}
std::string Doip_core::get_local_ip_address() { return m_lower.get_local_ip_address(); }
std::string Doip_core::get_client_ip_address_port(std::uint16_t connection_id, std::uint16_t& port)
{
    return m_lower.get_client_ip_address_port(connection_id, port);
}
std::uint8_t Doip_core::get_tester_of_functional_pdu(std::uint16_t rx_pdu_id)
{
    for (const auto& [slot, pdus] : m_functional_pdus) {
        if (std::find(pdus.begin(), pdus.end(), rx_pdu_id) != pdus.end()) {
            return slot;
        }
    }
    return no_tester_slot;
}
std::uint16_t Doip_core::channel_target_address(std::uint16_t rx_pdu_id)
{
    return rx_pdu_id < m_channel_target_addresses.size() ? m_channel_target_addresses[rx_pdu_id] : 0;
}
std::uint16_t Doip_core::tester_source_address(std::uint8_t slot)
{
    return slot < m_testers.size() ? m_testers[slot].tester_address : 0;
}

// --- callouts ------------------------------------------------------------------------

std::uint8_t Doip_core::soad_get_socon_id(std::uint16_t pdu_id, std::uint8_t& socon_id)
{
    return m_lower.soad_get_socon_id(pdu_id, socon_id);
}
std::uint8_t Doip_core::soad_open_socon(std::uint8_t socon_id) { return m_lower.soad_open_socon(socon_id); }
std::uint8_t Doip_core::soad_close_socon(std::uint8_t socon_id, bool abort)
{
    return m_lower.soad_close_socon(socon_id, abort);
}
std::uint8_t Doip_core::soad_release_remote_addr(std::uint8_t socon_id)
{
    return m_lower.soad_release_remote_addr(socon_id);
}
std::uint8_t Doip_core::soad_tp_transmit(std::uint16_t pdu_id, std::uint32_t length)
{
    return m_lower.soad_tp_transmit(pdu_id, Pdu_info{nullptr, length});
}
std::uint8_t Doip_core::soad_if_transmit(std::uint16_t pdu_id, const std::uint8_t* data, std::uint32_t length)
{
    return m_lower.soad_if_transmit(pdu_id, Pdu_info{const_cast<std::uint8_t*>(data), length});
}
std::uint8_t Doip_core::pdur_doip_start_of_reception(std::uint16_t pdu_id, std::uint32_t length,
                                                     std::uint32_t& buffer_size)
{
    return m_upper->pdur_doip_start_of_reception(pdu_id, length, buffer_size);
}
std::uint8_t Doip_core::pdur_doip_copy_rx_data(std::uint16_t pdu_id, const Pdu_info& piece, std::uint32_t& buffer_size)
{
    return m_upper->pdur_doip_copy_rx_data(pdu_id, piece, buffer_size);
}
void Doip_core::pdur_doip_rx_indication(std::uint16_t pdu_id, std::uint8_t result)
{
    m_upper->pdur_doip_rx_indication(pdu_id, result);
}
std::uint8_t Doip_core::pdur_doip_copy_tx_data(std::uint16_t pdu_id, const Pdu_info& piece, std::uint32_t& available)
{
    return m_upper->pdur_doip_copy_tx_data(pdu_id, piece, available);
}
void Doip_core::pdur_doip_tx_confirmation(std::uint16_t pdu_id, std::uint8_t result)
{
    m_upper->pdur_doip_tx_confirmation(pdu_id, result);
}
std::uint8_t Doip_core::doip_get_vin(std::uint8_t* vin)
{
    const Service_answers& answers = t_service_answers;
    if (answers.owner == this && answers.vin_asked) {
        if (!answers.vin_known) {
            return core::e_not_ok;
        }
        std::copy(answers.vin.begin(), answers.vin.end(), vin);
        return core::e_ok;
    }
    // Not asked beforehand: the service is not waited for under the lock.
    if (m_vin_source.mode() == app_interface::Vin_source::Mode::service) {
        OZ_DM_LOG_WARN("Doip_core::doip_get_vin: the VIN was not asked for beforehand; answered without it");
        return core::e_not_ok;
    }
    return m_vin_source.get_vin(vin) ? core::e_ok : core::e_not_ok;
}
std::uint8_t Doip_core::doip_get_power_mode(std::uint8_t& mode)
{
    const Service_answers& answers = t_service_answers;
    if (answers.owner == this && answers.power_mode_asked) {
        mode = answers.power_mode;
        return core::e_ok;
    }
    OZ_DM_LOG_WARN("Doip_core::doip_get_power_mode: the power mode was not asked for beforehand; answered not ready");
    mode = app_interface::power_mode_not_ready;
    return core::e_ok;
}
std::uint8_t Doip_core::doip_get_eid(std::uint8_t, std::uint8_t*) { return core::e_not_ok; }

} // namespace oz::dm::doip::wrapper
