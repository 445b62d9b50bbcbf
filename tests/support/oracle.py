"""The registry oracle: the tests' own reg_value.exe (tests/win32/reg_value.cpp), a client of
the registry API that is never capsremap's code. One call runs several operations on one key, so
that a check reads the key once and a set-up is one call."""
from dataclasses import dataclass

NOT_FOUND = 4  # the key or the value asked for is not there (tests/win32/helper_status.h)
# Registry value types by number, as reg_value.exe lists them; others are kept by number.
TYPES = {0: "REG_NONE", 1: "REG_SZ", 2: "REG_EXPAND_SZ", 3: "REG_BINARY", 4: "REG_DWORD", 7: "REG_MULTI_SZ",
         11: "REG_QWORD"}
TYPE_NUMBERS = {name: number for number, name in TYPES.items()}


def type_number(kind):
    """The number of a type named REG_BINARY..., or REG_N for one without a name."""
    return TYPE_NUMBERS.get(kind) or int(kind[len("REG_"):])


@dataclass
class State:
    """What one call read: the key's values as {name: (type name, data in hex)} (None: no key),
    its DACL as SDDL and whether that is protected from the parent's entries, when asked for, and
    the lines the other operations printed (set-dacl's, same-dacl's)."""
    values: dict
    dacl: str = None
    protected: bool = None
    said: tuple = ()


class OracleError(AssertionError):
    """A call that failed, with all that the oracle answered."""

    def __init__(self, args, ran):
        super().__init__(f"reg_value.exe {' '.join(args)}: {ran.said()}")
        self.status = ran.status


class Oracle:
    def __init__(self, host, exe):
        self.host = host
        self.exe = exe

    def call(self, key, *operations, missing_ok=False):
        """Runs the operations on `key` (HKLM\\... or HKCU\\...). A key or value that is not there
        gives a State with values None where missing_ok; any other failure raises OracleError."""
        args = [key, *operations]
        ran = self.host.run([self.exe, *args], quiet=False)
        if ran.status == NOT_FOUND and missing_ok:
            return State(values=None)
        if ran.status != 0:
            raise OracleError(args, ran)
        state = State(values={})
        said = []
        for line in ran.out.decode("utf-8").splitlines():
            kind, _, rest = line.partition("\t")
            if kind == "value":
                name, number, data = rest.split("\t")
                state.values[name] = (TYPES.get(int(number), f"REG_{number}"), data)
            elif kind == "dacl":
                state.dacl = rest
            elif kind == "protected":
                state.protected = rest == "yes"
            else:
                said.append(line)
        state.said = tuple(said)
        return state

    def same_dacl(self, key, sddl):
        """Whether the key's DACL grants what `sddl` does, as Windows decides it: the same protection
        from the parent and the same explicit entries in order (what it inherits is Windows' to
        work out). Never a comparison of SDDL text."""
        said = self.call(key, "same-dacl", sddl).said
        if said not in (("dacl same",), ("dacl differs",)):
            raise AssertionError(f"reg_value.exe {key} same-dacl {sddl} answered {said}")
        return said == ("dacl same",)


def set_value(name, kind, data_hex):
    """The operations that write a value: `kind` a type name (REG_BINARY...), its data in hex."""
    return ("set", name, str(type_number(kind)), data_hex)
