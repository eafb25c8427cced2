# fish completion for tarvel-info(1): tarvel-info [-r] [--] PATH...,
# --help and --version; files and folders are offered by default, and fish
# itself offers no switch after "--".
complete -c tarvel-info -s r -d 'Recursive to sub-folders'
complete -c tarvel-info -l help -d 'Display usage'
complete -c tarvel-info -l version -d 'Display the version'
