# Shared by the scripts in this folder: package installation and the CMake configure step.

# Installs the Debian packages given as arguments that are not installed yet.
# apt-get update runs only when something has to be installed.
zarne_install_packages()
{
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    # Another installation may hold dpkg's lock for a while: wait for it rather than fail.
    $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
        --no-install-recommends "${missing[@]}"
}

# What building the plug-in, its tools and its tests needs.
ZARNE_BUILD_PACKAGES=(
    cmake g++ make pkg-config
    juce-modules-source libeigen3-dev libgtest-dev libbenchmark-dev
    libfreetype-dev libpng-dev libjpeg-dev zlib1g-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxrender-dev
)

# What the Python tools' tests need (training needs python3-torch on top; tests do not).
ZARNE_PYTHON_PACKAGES=(python3 python3-numpy python3-scipy python3-soundfile python3-pil fonts-league-spartan)

# What cross-building for Windows needs; dpkg-dev unpacks Debian's source packages of libjpeg
# and libpng, which scripts/build-windows builds with MinGW.
ZARNE_WINDOWS_PACKAGES=(
    cmake make pkg-config dpkg-dev
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    juce-modules-source libeigen3-dev
)

# What running the Windows build needs: Wine for the module, Xvfb for its editor.
ZARNE_WINE_PACKAGES=(wine64 xvfb xauth)

# zarne_configure BUILD_DIR [cmake args...]
zarne_configure()
{
    local build_dir=$1
    shift
    local launcher=()
    command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S "$ZARNE_ROOT" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "$@"
}

# Parallel jobs for builds and ctest: ZARNE_JOBS if set (on a shared machine), else all cores.
zarne_jobs()
{
    if [ -n "${ZARNE_JOBS:-}" ]; then
        echo "$ZARNE_JOBS"
    else
        nproc 2>/dev/null || echo 4
    fi
}

# zarne_build BUILD_DIR [cmake --build args...]: builds with zarne_jobs jobs, or, when run
# inside a make job pool (scripts/test builds for Linux and Windows side by side in one), with
# the pool's jobs, shared with the other build.
zarne_build()
{
    local build_dir=$1
    shift
    case "${MAKEFLAGS:-}" in
        *--jobserver-auth=*|*--jobserver-fds=*) cmake --build "$build_dir" "$@" ;;
        *) cmake --build "$build_dir" -j "$(zarne_jobs)" "$@" ;;
    esac
}

# zarne_without_home FOLDER COMMAND [args...]: runs the command (or a function of these
# scripts) with HOME pointed at FOLDER and the XDG folders unset, so that anything it writes
# into a home folder lands there. ccache keeps its real cache, outside FOLDER.
zarne_without_home()
{
    local folder=$1
    shift
    (
        if command -v ccache >/dev/null 2>&1 && [ -z "${CCACHE_DIR:-}" ]; then
            CCACHE_DIR=$(ccache -k cache_dir)
            export CCACHE_DIR
        fi
        unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME
        export HOME=$folder
        "$@"
    )
}

# zarne_check_home_untouched FOLDER WHAT: fails, listing what was written, unless FOLDER is
# still empty after WHAT ran in it as the home folder.
zarne_check_home_untouched()
{
    local folder=$1 what=$2
    if [ -n "$(find "$folder" -mindepth 1 -print -quit)" ]; then
        echo "$what wrote into the home folder (HOME=$folder):" >&2
        find "$folder" -mindepth 1 | head -n 20 >&2
        return 1
    fi
    echo "$what left the home folder untouched"
}
