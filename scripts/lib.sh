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
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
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

# zarne_configure BUILD_DIR [cmake args...]
zarne_configure()
{
    local build_dir=$1
    shift
    local launcher=()
    command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S "$ZARNE_ROOT" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" "$@"
}

zarne_jobs()
{
    nproc 2>/dev/null || echo 4
}
