#!/usr/bin/env python3
"""Writes the C++ binding of one service interface (interface class, proxy,
skeleton) from its description file.

Ids follow one rule for every interface: plain methods take the lowest method
ids in ascending byte order of their names, then each field in ascending
order of its name takes one id for its getter and, when settable, the next
for its setter; event ids follow the ascending order of the names of the
events and notified fields. The description value holds the method count in
its upper and the event count in its lower 16 bits.

A description that is not exactly what this generator understands (an
unknown or repeated key, a name given twice, an error code given twice) is
refused with a message naming the file and the key, and nothing is written:
a typo must not quietly shift wire ids.

usage: generate.py <description.json> <output directory>
"""

import json
import os
import sys

META = "std::map<std::string, std::string>"

# The keys each part of a description may have.
KEYS = {
    "description": {"namespace", "name", "includes", "methods", "fields", "events", "errors"},
    "method": {"name", "in", "out", "errors"},
    "field": {"name", "type", "get", "set", "notify"},
    "event": {"name", "type"},
    "error": {"name", "code", "values"},
}
REQUIRED = {
    "description": ("namespace", "name"),
    "method": ("name",),
    "field": ("name", "type"),
    "event": ("name", "type"),
    "error": ("name", "code", "values"),
}


class Description_error(Exception):
    pass


def reject_repeated_keys(pairs):
    result = {}
    for key, value in pairs:
        if key in result:
            raise Description_error(f'key "{key}" given twice')
        result[key] = value
    return result


def check_keys(where, kind, item):
    if not isinstance(item, dict):
        raise Description_error(f"{where}: expected an object")
    for key in item:
        if key not in KEYS[kind]:
            raise Description_error(f'{where}: unknown key "{key}"')
    for key in REQUIRED[kind]:
        if key not in item:
            raise Description_error(f'{where}: missing key "{key}"')


def check_unique(where, names):
    seen = {}
    for index, name in enumerate(names):
        if name in seen:
            raise Description_error(f'{where}[{index}]: name "{name}" already given at {where}[{seen[name]}]')
        seen[name] = index


def check(desc):
    check_keys("description", "description", desc)
    # Methods, fields, events and errors all become members of one class.
    members = {}
    for section, kind in (("methods", "method"), ("fields", "field"), ("events", "event"), ("errors", "error")):
        for index, item in enumerate(desc.get(section, [])):
            where = f"{section}[{index}]"
            check_keys(where, kind, item)
            if item["name"] in members:
                raise Description_error(f'{where}.name: "{item["name"]}" already given at {members[item["name"]]}')
            members[item["name"]] = where
            for part in ("in", "out", "values"):
                if part in item:
                    check_unique(f"{where}.{part}", [argument[0] for argument in item[part]])
    codes = {}
    for index, error in enumerate(desc.get("errors", [])):
        where = f"errors[{index}]"
        if error["code"] in codes:
            raise Description_error(f'{where}.code: {error["code"]} already given at {codes[error["code"]]}')
        codes[error["code"]] = where


def expand(type_name):
    return META if type_name == "Meta" else type_name


def byte_sorted(items):
    return sorted(items, key=lambda item: item["name"].encode("utf-8"))


def assign_ids(desc):
    methods = byte_sorted(desc.get("methods", []))
    fields = byte_sorted(desc.get("fields", []))
    events = desc.get("events", [])
    next_method = 0
    for method in methods:
        method["id"] = next_method
        next_method += 1
    for field in fields:
        field["get_id"] = next_method
        next_method += 1
        if field.get("set"):
            field["set_id"] = next_method
            next_method += 1
        else:
            field["set_id"] = 0xFFFF
    notified = [dict(kind="event", item=e, name=e["name"]) for e in events]
    notified += [dict(kind="field", item=f, name=f["name"]) for f in fields if f.get("notify")]
    for index, entry in enumerate(byte_sorted(notified)):
        entry["item"]["notify_id" if entry["kind"] == "field" else "id"] = index
    for field in fields:
        field.setdefault("notify_id", 0xFFFF)
    description = (next_method << 16) | len(notified)
    return methods, fields, byte_sorted(events), description


def params(arguments):
    return ", ".join(f"const {expand(t)}& {n}" for n, t in arguments)


def signature_types(arguments):
    return ", ".join(f"const {expand(t)}&" for n, t in arguments)


def error_class(interface, error):
    values = error["values"]
    lines = []
    name = error["name"]
    code = error["code"]
    ctor_params = ", ".join(f"{expand(t)} {n}_value" for n, t in values)
    ctor_init = ", ".join(f"{n}({n}_value)" for n, t in values)
    names = ", ".join(n for n, t in values)
    lines.append(f"    class {name} final : public ::oz::com::cpp_binding::Application_error_exception {{")
    lines.append("    public:")
    lines.append(f"        static constexpr std::uint8_t code = {code};")
    lines.append(f"        {'explicit ' if len(values) == 1 else ''}{name}({ctor_params}) : {ctor_init} {{}}")
    lines.append(f"        explicit {name}(const std::vector<std::uint8_t>& payload)")
    lines.append(f"        {{ ::oz::com::cpp_binding::read_error_values(payload, {names}); }}")
    lines.append(f'        const char* what() const noexcept override {{ return "{interface}::{name}::{code}"; }}')
    lines.append("        std::uint8_t error_code() const noexcept override { return code; }")
    lines.append("        void serialize(std::vector<std::uint8_t>& payload) const override")
    lines.append(f"        {{ ::oz::com::cpp_binding::write_error_values(payload, {names}); }}")
    for n, t in values:
        lines.append(f"        {expand(t)} {n}{{}};")
    lines.append("    };")
    return lines


def error_factory(errors, indent):
    if errors:
        listed = ", ".join(errors)
        body = f"return ::oz::com::cpp_binding::make_application_error<{listed}>(code, payload);"
    else:
        body = "(void)code; (void)payload; return {};"
    return [
        f"{indent}static std::exception_ptr GetApplicationErrorExceptionPtr(std::uint8_t code,",
        f"{indent}                                                         const std::vector<std::uint8_t>& payload)",
        f"{indent}{{ {body} }}",
    ]


def result_type(interface, method):
    return f"{interface}::{method['name']}::Output" if method.get("out") is not None else "void"


def generate(desc):
    ns = desc["namespace"]
    name = desc["name"]
    methods, fields, events, description = assign_ids(desc)
    out = ["// Generated from the interface description; do not edit.", "#pragma once", ""]
    out += ["#include <array>", "#include <cstdint>", "#include <exception>", "#include <map>", "#include <string>",
            "#include <tuple>", "#include <utility>", "#include <vector>", ""]
    out += ['#include "ara/com/internal/proxy.h"', '#include "ara/com/internal/skeleton.h"',
            '#include "oz/com/cpp_binding/application_error_exception.h"',
            '#include "oz/com/someip/serialization/serialization_properties.h"']
    out += [f'#include "{include}"' for include in desc.get("includes", [])]
    out.append("")
    out.append(f"namespace {ns} {{")
    out.append("")
    out.append(f"class {name} {{")
    out.append("public:")
    out.append(f'    static constexpr const char* service_id = "{ns}::{name}";')
    out.append(f"    static constexpr std::uint32_t description = 0x{description:05X};")
    out.append("    static constexpr std::uint8_t struct4bytes = 1;")
    out.append("    static constexpr std::uint8_t utf8simple = 1;")
    out.append("    static constexpr ::oz::com::someip::serialization::Serialization_properties serialization_properties{};")
    for error in desc.get("errors", []):
        out.append("")
        out += error_class(name, error)
    for method in methods:
        out.append("")
        out.append(f"    class {method['name']} {{")
        out.append("    public:")
        out.append(f"        static constexpr std::uint16_t id = {method['id']};")
        if method.get("out") is not None:
            out.append("        struct Output {")
            for n, t in method["out"]:
                out.append(f"            {expand(t)} {n}{{}};")
            members = ", ".join(f"self.{n}" for n, t in method["out"])
            out.append("            template <typename Self>")
            out.append(f"            static auto someip_members(Self& self) {{ return std::tie({members}); }}")
            out.append("        };")
        result = "Output" if method.get("out") is not None else "void"
        out.append(f"        using Signature = {result}({signature_types(method.get('in', []))});")
        out += error_factory(method.get("errors", []), "        ")
        out.append("    };")
    for field in fields:
        t = expand(field["type"])
        out.append("")
        out.append(f"    class {field['name']} {{")
        out.append("    public:")
        out.append(f"        using FieldType = {t};")
        out.append(f"        static constexpr bool settable = {'true' if field.get('set') else 'false'};")
        out.append(f"        static constexpr bool notified = {'true' if field.get('notify') else 'false'};")
        out.append(f"        static constexpr std::uint16_t get_id = {field['get_id']};")
        out.append(f"        static constexpr std::uint16_t set_id = 0x{field['set_id']:X};")
        out.append(f"        static constexpr std::uint16_t notify_id = 0x{field['notify_id']:X};")
        for part, part_id in (("Get", "get_id"), ("Set", "set_id")):
            if part == "Set" and not field.get("set"):
                continue
            out.append(f"        struct {part} {{")
            out.append(f"            static constexpr std::uint16_t id = {part_id};")
            out += error_factory([], "            ")
            out.append("        };")
        out.append("        struct Notify {")
        out.append("            static constexpr std::uint16_t id = notify_id;")
        out.append("            using SampleType = FieldType;")
        out.append("        };")
        out.append("    };")
    for event in events:
        out.append("")
        out.append(f"    class {event['name']} {{")
        out.append("    public:")
        out.append(f"        static constexpr std::uint16_t id = {event['id']};")
        out.append(f"        using SampleType = {expand(event['type'])};")
        out.append("    };")
    out.append("};")
    out.append("")

    # Skeleton
    skel = f"{name}Skeleton"
    out.append("namespace skeleton {")
    out.append("")
    out.append(f"class {skel} : public ::ara::com::internal::skeleton::Skeleton<{name}> {{")
    out.append("public:")
    inits = [f"Skeleton(std::move(instance), mode)"]
    for field in fields:
        inits.append(f"{field['name']}(impl())")
    for event in events:
        inits.append(f"{event['name']}(impl())")
    for method in methods:
        args = method.get("in", [])
        lambda_params = params(args)
        forwarded = ", ".join(n for n, t in args)
        inits.append(f"{method['name']}_method(impl(), [this]({lambda_params}) {{ return this->{method['name']}({forwarded}); }})")
    out.append(f"    {skel}(::nx::com::runtime::Instance_id instance, ::oz::com::cpp_binding::Method_call_processing_mode mode)")
    out.append("        : " + ",\n          ".join(inits))
    out.append("    {")
    out.append("    }")
    out.append("    // No call reaches the methods once the members are going, also when the")
    out.append("    // owner did not withdraw the offer first.")
    out.append(f"    ~{skel}() override {{ impl().stop_dispatch(); }}")
    out.append("")
    for method in methods:
        out.append(f"    virtual ::nx::com::Future<{result_type(name, method)}> {method['name']}({params(method.get('in', []))}) = 0;")
    out.append("")
    for field in fields:
        out.append(f"    ::ara::com::internal::skeleton::Field<{name}::{field['name']}> {field['name']};")
    for event in events:
        out.append(f"    ::ara::com::internal::skeleton::Event<{name}::{event['name']}> {event['name']};")
    for method in methods:
        out.append(f"    ::ara::com::internal::skeleton::Method<{name}::{method['name']}, {name}::{method['name']}::Signature> {method['name']}_method;")
    out.append("};")
    out.append("")
    out.append("} // namespace skeleton")
    out.append("")

    # Proxy
    prox = f"{name}Proxy"
    out.append("namespace proxy {")
    out.append("")
    out.append(f"class {prox} : public ::ara::com::internal::proxy::Proxy<{name}> {{")
    out.append("public:")
    inits = ["Proxy(handle)"]
    inits += [f"{f['name']}(port())" for f in fields]
    inits += [f"{e['name']}(port())" for e in events]
    inits += [f"{m['name']}(port())" for m in methods]
    out.append(f"    explicit {prox}(const Handle_type& handle)")
    out.append("        : " + ",\n          ".join(inits))
    out.append("    {")
    out.append("    }")
    out.append("")
    for field in fields:
        out.append(f"    ::ara::com::internal::proxy::Field<{name}::{field['name']}> {field['name']};")
    for event in events:
        out.append(f"    ::ara::com::internal::proxy::Event<{name}::{event['name']}> {event['name']};")
    for method in methods:
        out.append(f"    ::ara::com::internal::proxy::Method<{name}::{method['name']}, {name}::{method['name']}::Signature> {method['name']};")
    out.append("};")
    out.append("")
    out.append("} // namespace proxy")
    out.append("")
    out.append(f"}} // namespace {ns}")
    out.append("")
    return "\n".join(out)


def main():
    source, target_dir = sys.argv[1], sys.argv[2]
    try:
        with open(source, encoding="utf-8") as f:
            desc = json.load(f, object_pairs_hook=reject_repeated_keys)
        check(desc)
    except (Description_error, ValueError) as error:
        sys.exit(f"{source}: {error}")
    path = os.path.join(target_dir, *desc["namespace"].split("::"), desc["name"] + ".h")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    text = generate(desc)
    # Unchanged output keeps its time stamp, so dependants are not rebuilt.
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
