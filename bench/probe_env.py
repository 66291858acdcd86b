"""The environment the start-up and memory probes run in: a home of their own, the offscreen
platform, and an empty runtime dir, so no sound server answers and the output is the silent one
on every machine alike."""
import os


def isolated_env(home):
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PULSE_", "PIPEWIRE_"))}
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_RUNTIME_DIR=runtime,
               QT_QPA_PLATFORM="offscreen")
    return env
